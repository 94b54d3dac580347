#pragma once
// The boost.iostreams face shared by the zip and gzip filters: `Self` names
// the filter (its kTypeName) and the kind of zlib stream it runs. Copies share
// one ZlibStream; its mutex makes each copy's step and hand-over atomic with
// respect to the other copies. One thread drives a chain at a time.
// Failures: EncodingException<Self> ("deflate returned error N", "inflate
// returned error N", "inflate consumes no more input").
#include <ios>
#include <memory>

#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/ZlibStream.h"

template <typename Self>
class ZlibFilter : public EncoderBaseFilter {
 public:
  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    Vantrel::MutexLock lock(m_buffer->mutex());
    _write(s, static_cast<std::size_t>(n));
    handOn(sink, m_buffer->output());
    m_buffer->output().clear();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    Vantrel::MutexLock lock(m_buffer->mutex());
    _close();
    handOn(sink, m_buffer->output());
    m_buffer->output().clear();
  }

  void _write(const uint8_t* data, std::size_t count) REQUIRES(m_buffer->mutex()) {
    try {
      m_buffer->write(data, count);
    } catch (const ZlibStream::Failure& e) {
      throw EncodingException<Self>(e.what());
    }
  }

  void _close() REQUIRES(m_buffer->mutex()) {
    try {
      m_buffer->close();
    } catch (const ZlibStream::Failure& e) {
      throw EncodingException<Self>(e.what());
    }
  }

 protected:
  explicit ZlibFilter(ZlibStream::Kind kind) : m_buffer(std::make_shared<ZlibStream>(kind)) {}

  std::shared_ptr<ZlibStream> m_buffer;
};
