/*
 * Decodes a file header followed by a run of blocks, each with its own flags and lengths, into
 * `m_output`. `_write` feeds input through `m_holding` to `process`, which takes complete blocks
 * and leaves a partial one held until more bytes arrive. `decodeBlock` then decrypts and inflates
 * a payload as its flags ask, running a fresh filter for each step. `_close` accepts the end of
 * input only when no partial header or block is left.
 */
#include "vantrel/crypto/filters/V2DecodeFilter.h"

#include <algorithm>
#include <boost/iostreams/categories.hpp>

#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"

namespace {

using V2DecodeFailure = EncodingException<V2DecodeFilter>;
constexpr uint8_t kMagic[4] = {0x55, 0x29, 0x73, 0x45};
constexpr uint16_t kCompressed = 1;
constexpr uint16_t kEncrypted = 2;
// Deflate cannot expand beyond 1032 to 1: one bit per 258 bytes at best.
constexpr uint64_t kMaxInflation = 1032;
// The decoded length is only a hint; never reserve more than this on its word.
constexpr std::size_t kMaxReserve = 1 << 20;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct BytesSink {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  OutputBuffer* out;
  std::streamsize write(const char_type* s, std::streamsize n) {
    out->insert(out->end(), s, s + n);
    return n;
  }
};

// Runs one complete payload through its own filter instance. The close is part of the decoding, as
// a filter may hand on its last bytes only then.
template <typename Filter>
OutputBuffer runThrough(Filter filter, const uint8_t* data, std::size_t length) {
  OutputBuffer out;
  BytesSink sink{&out};
  filter.write(sink, data, static_cast<std::streamsize>(length));
  filter.close(sink);
  return out;
}

}  // namespace

V2DecodeFilter::V2DecodeFilter(const AESKeyParameters& parameters)
    : m_key(parameters), m_holding(kHoldingCapacity) {}

void V2DecodeFilter::_write(const uint8_t* data, std::size_t count) {
  const bool all = m_holding.pass(data, count, 0, [this](const uint8_t* region, std::size_t length) {
    return process(region, length);
  });
  // Unreachable while process() refuses blocks over the holding buffer; kept
  // so that a full buffer can never spin.
  if (!all) throw V2DecodeFailure("Malformed old encoded file");
}

void V2DecodeFilter::_close() {
  if (!m_holding.empty()) throw V2DecodeFailure("Malformed old encoded file");
}

// Returns how many leading bytes were used, so the caller keeps the rest and presents it again
// with more input. The file header counts as used even if no block follows it yet, and
// `m_headerRead` keeps it from being expected twice.
std::size_t V2DecodeFilter::process(const uint8_t* region, std::size_t length) {
  std::size_t used = 0;
  if (!m_headerRead) {
    if (length < kFileHeaderSize) return 0;
    if (!std::equal(kMagic, kMagic + 4, region)) throw V2DecodeFailure("Malformed old encoded file");
    m_headerRead = true;
    used = kFileHeaderSize;
  }
  while (length - used >= kBlockHeaderSize) {
    const uint8_t* block = region + used;
    const uint16_t flags = static_cast<uint16_t>(block[0] | block[1] << 8);
    const uint32_t payload = le32(block + 2);
    const uint32_t decoded = le32(block + 6);
    // A block that cannot fit the holding buffer could never be completed.
    if (payload > kHoldingCapacity - kBlockHeaderSize) throw V2DecodeFailure("Malformed old encoded file");
    // The loop condition guarantees a whole block header here, so the subtraction cannot wrap. An
    // incomplete payload leaves its header unused too, and both are parsed again on the next pass.
    if (length - used - kBlockHeaderSize < payload) break;
    decodeBlock(flags, block + kBlockHeaderSize, payload, decoded);
    used += kBlockHeaderSize + payload;
  }
  return used;
}

void V2DecodeFilter::decodeBlock(uint16_t flags, const uint8_t* payload, uint32_t length, uint32_t decodedLength) {
  // The largest decoded length that the payload could give: 10 compressed bytes allow up to 10320,
  // 10 uncompressed bytes only 10. The 64-bit constant keeps the product from overflowing.
  const uint64_t most = length == 0 ? 0 : (flags & kCompressed) ? kMaxInflation * length : length;
  if (decodedLength > most) throw V2DecodeFailure("Malformed old encoded file");
  // An empty payload decodes to nothing, whatever its flags.
  if (length == 0) return;
  m_output.reserve(m_output.size() + std::min<std::size_t>(decodedLength, kMaxReserve));
  const AESKeyParameters parameters(m_key);
  // Declared outside the branch because `data` may point into it until the end of the method.
  OutputBuffer decrypted;
  const uint8_t* data = payload;
  std::size_t size = length;
  // Decryption comes first, since with both flags set the deflate data is inside the encrypted
  // payload.
  if (flags & kEncrypted) {
    decrypted = runThrough(AESDecryptFilter(parameters), data, size);
    data = decrypted.data();
    size = decrypted.size();
  }
  if (flags & kCompressed) {
    const OutputBuffer inflated = runThrough(ZipInflateFilter(), data, size);
    m_output.insert(m_output.end(), inflated.begin(), inflated.end());
  } else {
    m_output.insert(m_output.end(), data, data + size);
  }
}
