#pragma once
// Decodes a FLAC stream back into interleaved PCM bytes of `alignment` bytes
// per sample. libFLAC runs on a decode thread of the filter's own, started by
// the first write (even of 0 bytes) and fed through an input queue without a
// limit; decoded PCM is handed on after every write, so decoding overlaps with
// feeding. `close` marks the input finished, waits for the thread and hands on
// the rest; after `close` the filter cannot be written again.
//
// Threads: the chain's writer calls write, close and the destructor; the decode
// thread runs libFLAC and its callbacks. No exception leaves the decode thread:
// its failure is recorded and thrown, as a copy, by the next write or close.
// Copies share one decode session; the last copy to go ends the thread
// (marking the input finished and waiting for it).
//
// Input from outside is checked: an alignment outside 2..4 is refused when
// built, and frames whose samples are wider than the alignment end the decode.
// Failures: EncodingException<FLACDecryptFilter>; a write after close is
// std::logic_error "Tried to start FLAC thread twice".
#include <cstdint>
#include <ios>
#include <memory>

#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/FLACFilterParameters.h"

class FLACDecryptFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "17FLACDecryptFilter";

  explicit FLACDecryptFilter(const FLACFilterParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    _write(s, static_cast<std::size_t>(n));
    // Take the decoded bytes under the output lock, hand them on outside it.
    OutputBuffer& bytes = takeOutput();
    handOn(sink, bytes);
    bytes.clear();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    _close();
    OutputBuffer& bytes = takeOutput();
    handOn(sink, bytes);
    bytes.clear();
  }

  void _write(const uint8_t* data, std::size_t count);
  void _close();

  class Session;

 private:
  // Moves the decoded output into the hand-over buffer and returns that buffer.
  OutputBuffer& takeOutput();

  std::shared_ptr<Session> m_session;
};
