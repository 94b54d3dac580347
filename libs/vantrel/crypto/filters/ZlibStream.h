#pragma once
// One zlib stream (deflate or inflate, zlib or gzip wrapper) with its holding
// buffer, output window and output buffer: the shared work of the zip and gzip
// filters. Failures are thrown as ZlibStream::Failure carrying the message
// text; the filter turns them into its own EncodingException.
// Not thread-safe on its own: its operations require `mutex`, which the filter
// holds around each step so that copies sharing the stream take turns.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "base/Mutex.h"
#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/HoldingBuffer.h"

class ZlibStream {
 public:
  enum class Kind { ZipDeflate, ZipInflate, GzipDeflate, GzipInflate };
  static constexpr std::size_t kHoldingCapacity = 65535;
  static constexpr std::size_t kWindow = 65535;

  struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  explicit ZlibStream(Kind kind);
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // Runs the codec on the bytes; output goes to output().
  void write(const uint8_t* data, std::size_t count) REQUIRES(m_mutex);
  // Deflate: writes the last block and the trailer. Inflate: requires the
  // compressed stream to have ended; bytes after its end are dropped. Gzip
  // inflate decodes every member of a multi-member file, as gunzip does;
  // what follows the last member (not starting 1f 8b) is dropped likewise.
  void close() REQUIRES(m_mutex);

  OutputBuffer& output() REQUIRES(m_mutex) { return m_output; }
  Vantrel::Mutex& mutex() RETURN_CAPABILITY(m_mutex) { return m_mutex; }

 private:
  bool deflating() const { return m_kind == Kind::ZipDeflate || m_kind == Kind::GzipDeflate; }
  int code(int flush) REQUIRES(m_mutex);
  void end() REQUIRES(m_mutex);
  // Runs the codec over the region, member after member for gzip inflate;
  // returns how much of it was used.
  std::size_t step(const uint8_t* region, std::size_t length) REQUIRES(m_mutex);
  std::size_t run(const uint8_t* region, std::size_t length) REQUIRES(m_mutex);
  // After a gzip member ended: resets the stream when the region starts another.
  bool startNextMember(const uint8_t* region, std::size_t length) REQUIRES(m_mutex);
  [[noreturn]] void fail(int result) const;

  const Kind m_kind;
  Vantrel::Mutex m_mutex;
  z_stream m_stream GUARDED_BY(m_mutex){};
  bool m_open GUARDED_BY(m_mutex) = true;
  bool m_streamEnded GUARDED_BY(m_mutex) = false;  // inflate reached the end of the compressed stream
  HoldingBuffer m_holding GUARDED_BY(m_mutex);
  OutputBuffer m_window GUARDED_BY(m_mutex);
  OutputBuffer m_output GUARDED_BY(m_mutex);
};
