#include "vantrel/crypto/filters/ZlibStream.h"

namespace {
constexpr std::size_t kCloseRoom = 16384;
constexpr int kGzipWindowBits = 31;
constexpr int kMemoryLevel = 8;
}  // namespace

ZlibStream::ZlibStream(Kind kind) : m_kind(kind), m_holding(kHoldingCapacity), m_window(kWindow) {
  // A stream that fails to set up fails at its first use.
  switch (kind) {
    case Kind::ZipDeflate: deflateInit(&m_stream, Z_BEST_COMPRESSION); break;
    case Kind::ZipInflate: inflateInit(&m_stream); break;
    case Kind::GzipDeflate:
      deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
      break;
    case Kind::GzipInflate: inflateInit2(&m_stream, kGzipWindowBits); break;
  }
}

ZlibStream::~ZlibStream() { end(); }

void ZlibStream::end() {
  if (!m_open) return;
  m_open = false;
  if (deflating())
    deflateEnd(&m_stream);
  else
    inflateEnd(&m_stream);
}

int ZlibStream::code(int flush) { return deflating() ? deflate(&m_stream, flush) : inflate(&m_stream, flush); }

void ZlibStream::fail(int result) const {
  throw Failure(std::string(deflating() ? "deflate" : "inflate") + " returned error " + std::to_string(result));
}

void ZlibStream::write(const uint8_t* data, std::size_t count) {
  const bool all = m_holding.pass(data, count, 0, [this](const uint8_t* region, std::size_t length) {
    m_mutex.assert_held();  // the pass runs inside write
    return step(region, length);
  });
  // Inflate takes nothing after the end of its stream (or while it wants a
  // dictionary); once the holding buffer is full, more input cannot be kept.
  if (!all) throw Failure("inflate consumes no more input");
}

std::size_t ZlibStream::step(const uint8_t* region, std::size_t length) {
  std::size_t consumed = 0;
  for (;;) {
    if (m_streamEnded && !startNextMember(region + consumed, length - consumed)) break;
    consumed += run(region + consumed, length - consumed);
    if (!m_streamEnded || consumed == length) break;
  }
  return consumed;
}

bool ZlibStream::startNextMember(const uint8_t* region, std::size_t length) {
  // A gzip file may hold several members back to back; gunzip gives them all.
  if (m_kind != Kind::GzipInflate || length < 2 || region[0] != 0x1f || region[1] != 0x8b) return false;
  const int result = inflateReset(&m_stream);
  if (result != Z_OK) fail(result);
  m_streamEnded = false;
  return true;
}

std::size_t ZlibStream::run(const uint8_t* region, std::size_t length) {
  const int flush = m_holding.size() == kHoldingCapacity ? Z_PARTIAL_FLUSH : Z_NO_FLUSH;
  m_stream.next_in = const_cast<Bytef*>(region);
  m_stream.avail_in = static_cast<uInt>(length);
  for (;;) {
    m_stream.next_out = m_window.data();
    m_stream.avail_out = static_cast<uInt>(kWindow);
    const int result = code(flush);
    // Z_BUF_ERROR only says that no progress was possible: nothing to do now.
    if (result != Z_BUF_ERROR) {
      if (deflating() ? result != Z_OK : result < 0) fail(result);
      if (result == Z_STREAM_END && !deflating()) m_streamEnded = true;
    }
    const std::size_t produced = kWindow - m_stream.avail_out;
    m_output.insert(m_output.end(), m_window.begin(), m_window.begin() + produced);
    if (produced == 0 || m_stream.avail_out != 0) break;
  }
  const std::size_t consumed = length - m_stream.avail_in;
  m_stream.next_in = nullptr;
  m_stream.avail_in = 0;
  return consumed;
}

void ZlibStream::close() {
  if (!deflating() && m_streamEnded) {
    // Whatever followed the compressed stream is not part of it.
    m_holding.clear();
    end();
    return;
  }
  m_stream.next_in = const_cast<Bytef*>(m_holding.data());
  m_stream.avail_in = static_cast<uInt>(m_holding.size());
  m_output.resize(kWindow);
  std::size_t produced = 0;
  for (;;) {
    m_stream.next_out = m_output.data() + produced;
    m_stream.avail_out = static_cast<uInt>(m_output.size() - produced);
    const uInt inBefore = m_stream.avail_in;
    const uInt outBefore = m_stream.avail_out;
    const int result = code(Z_FINISH);
    produced = m_output.size() - m_stream.avail_out;
    if (result == Z_STREAM_END) break;
    const bool progress = m_stream.avail_in != inBefore || m_stream.avail_out != outBefore;
    if ((result == Z_OK || result == Z_BUF_ERROR) && (m_stream.avail_out == 0 || progress)) {
      if (m_stream.avail_out == 0) m_output.resize(m_output.size() + kCloseRoom);
      continue;
    }
    // A stream cut short (or a finish that went wrong) is a failure, not an end.
    m_output.resize(produced);
    fail(result == Z_OK ? Z_BUF_ERROR : result);
  }
  end();
  m_output.resize(produced);
  m_holding.clear();
}
