#pragma once
// One zlib stream (deflate or inflate, zlib or gzip wrapper) with its holding
// buffer, output window and output buffer: the shared work of the zip and gzip
// filters. Failures are thrown as ZlibStream::Failure carrying the message
// text; the filter turns them into its own EncodingException.
// Not thread-safe: `mutex` is for the filter that shares the stream between copies.
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <zlib.h>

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
  void write(const uint8_t* data, std::size_t count);
  // Deflate: writes the last block and the trailer. Inflate: requires the
  // compressed stream to have ended; bytes after its end are dropped. Gzip
  // inflate decodes every member of a multi-member file, as gunzip does;
  // what follows the last member (not starting 1f 8b) is dropped likewise.
  void close();

  OutputBuffer& output() { return m_output; }
  boost::mutex& mutex() { return m_mutex; }

 private:
  bool deflating() const { return m_kind == Kind::ZipDeflate || m_kind == Kind::GzipDeflate; }
  int code(int flush);
  void end();
  // Runs the codec over the region, member after member for gzip inflate;
  // returns how much of it was used.
  std::size_t step(const uint8_t* region, std::size_t length);
  std::size_t run(const uint8_t* region, std::size_t length);
  // After a gzip member ended: resets the stream when the region starts another.
  bool startNextMember(const uint8_t* region, std::size_t length);
  [[noreturn]] void fail(int result) const;

  const Kind m_kind;
  boost::mutex m_mutex;
  z_stream m_stream{};
  bool m_open = true;
  bool m_streamEnded = false;  // inflate reached the end of the compressed stream
  HoldingBuffer m_holding;
  OutputBuffer m_window;
  OutputBuffer m_output;
};
