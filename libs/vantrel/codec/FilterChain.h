#pragma once
// What the Encoder and the Decoder share about their boost.iostreams chains.
//
// Discarding: a chain whose links are deleted while it is still open closes
// its filters into its sink, which may belong to an object already going.
// discardChain deletes the links without closing anything.
//
// Failures: boost.iostreams flushes a link's buffered bytes inside its no-throw sync()
// when a chain closes, so a filter (or sink) that fails on the last bytes of
// a stream would go unnoticed: a failed FLAC encode could pass as an empty
// payload, a failed decode as a short one. Each filter of our chains is
// wrapped in this adapter, which records the first exception any of them
// throws in a slot shared with the chain's owner; the owner rethrows it after
// writing and after closing the chain, with its original type.
//
// Not thread-safe: the slot belongs to the one thread that drives the chain.
#include <boost/iostreams/filtering_streambuf.hpp>

#include <exception>
#include <ios>
#include <memory>
#include <utility>

#include "vantrel/crypto/filters/EncoderBaseFilter.h"

using ByteChain = boost::iostreams::filtering_streambuf<boost::iostreams::output, unsigned char>;

// Deletes every link of the chain unclosed, then the chain.
inline void discardChain(std::shared_ptr<ByteChain>& chain) noexcept {
  if (!chain) return;
  try {
    // Popping with auto-close off deletes each link without closing it.
    chain->set_auto_close(false);
    while (!chain->empty()) chain->pop();
  } catch (...) {
  }
  chain.reset();
}

using ChainFailureSlot = std::shared_ptr<std::exception_ptr>;

// Rethrows what the slot holds, if anything.
inline void rethrowChainFailure(const ChainFailureSlot& slot) {
  if (slot && *slot) std::rethrow_exception(*slot);
}

// Keeps the first failure only: later ones are consequences of it.
inline void recordChainFailure(const ChainFailureSlot& slot, std::exception_ptr failure) noexcept {
  if (slot && !*slot) *slot = std::move(failure);
}

template <typename Filter>
class FailureRecordingFilter : public EncoderBaseFilter {
 public:
  FailureRecordingFilter(Filter filter, ChainFailureSlot slot) : m_filter(std::move(filter)), m_slot(std::move(slot)) {}

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    try {
      return m_filter.write(sink, s, n);
    } catch (...) {
      recordChainFailure(m_slot, std::current_exception());
      throw;
    }
  }

  template <typename Sink>
  void close(Sink& sink) {
    try {
      m_filter.close(sink);
    } catch (...) {
      recordChainFailure(m_slot, std::current_exception());
      throw;
    }
  }

 private:
  Filter m_filter;
  ChainFailureSlot m_slot;
};

template <typename Filter>
FailureRecordingFilter<Filter> recordingFailures(Filter filter, const ChainFailureSlot& slot) {
  return FailureRecordingFilter<Filter>(std::move(filter), slot);
}
