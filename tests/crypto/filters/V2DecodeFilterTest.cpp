/*
 * Builds old encoded files in memory and checks what the decoder makes of them. block() compresses
 * and encrypts a payload with the project's own filters and puts a 10-byte header before it; cat()
 * joins such blocks behind a 16-byte file header. The result is driven through the decoder in
 * pieces of several sizes, and either the output or the exact failure text is compared. Encoding
 * and decoding share the one key from key(), without which the encrypted cases could not match.
 */
#include "vantrel/crypto/filters/V2DecodeFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"

using namespace FilterTest;

namespace {

// The key is built at the first call and lives until the program ends, so callers may keep the
// reference.
const AESKeyParameters& key() {
  static const AESKeyParameters k(unhex("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f"),
                                  unhex("000102030405060708090a0b0c0d0e0f"));
  return k;
}

// The leading 14 is the length of the class name, as GCC and Clang write type names.
const std::string kMalformed = "14V2DecodeFilter error: Malformed old encoded file";

// Blocks are decoded by their own flags: several cases below put compressed or encrypted blocks
// behind a header whose flags are 0.
Bytes fileHeader(uint8_t flags = 0) {
  Bytes h = {0x55, 0x29, 0x73, 0x45, flags};
  h.resize(16, 0xee);  // the rest is not read
  return h;
}

void put32(Bytes& out, uint32_t v) {
  // The lowest byte goes first: 70000 is 0x11170 and is written as 70 11 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One block holding `plain`, encoded as its flags say; `declared` overrides
// the decoded length.
Bytes block(uint16_t flags, const Bytes& plain, int64_t declared = -1) {
  Bytes payload = plain;
  // Compression must come before encryption, because the decoder undoes the two in the opposite
  // order.
  if (flags & 1) payload = drive(ZipDeflateFilter(), payload);
  if (flags & 2) payload = drive(AESEncryptFilter(key()), payload);
  Bytes out = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
  put32(out, static_cast<uint32_t>(payload.size()));
  // A negative value means the true length. The parameter is 64 bits wide so that 0xffffffff can
  // be declared and still differ from -1.
  put32(out, declared < 0 ? static_cast<uint32_t>(plain.size()) : static_cast<uint32_t>(declared));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(V2DecodeFilterTest, DecodesEveryKindOfBlockInAnySplit) {
  const Bytes text = textBytes(70000);
  const Bytes noise = randomBytes(3000, 9);
  struct Case {
    const char* name;
    Bytes file;
    Bytes expected;
  };
  // The largest block has kHoldingCapacity - 10 payload bytes, which together with its 10-byte
  // header fill the holding buffer exactly. The handwritten block with flags 3 has no payload at
  // all, not even a padding block, and still counts as valid and empty. An input without a single
  // byte is no failure either.
  const Case cases[] = {
      {"plain", cat({fileHeader(), block(0, noise)}), noise},
      {"zlib", cat({fileHeader(1), block(1, text)}), text},
      {"aes", cat({fileHeader(), block(2, noise)}), noise},
      {"aes and zlib", cat({fileHeader(1), block(3, text)}), text},
      {"every block starts again from the iv",
       cat({fileHeader(), block(3, text), block(2, noise), block(0, noise), block(1, text), block(2, noise)}),
       cat({text, noise, noise, text, noise})},
      {"empty payload, flags 3", cat({fileHeader(), block(0, {}), {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), {}},
      {"header only", fileHeader(), {}},
      {"nothing", {}, {}},
      {"largest block", cat({fileHeader(), block(0, randomBytes(V2DecodeFilter::kHoldingCapacity - 10, 4))}),
       randomBytes(V2DecodeFilter::kHoldingCapacity - 10, 4)},
  };
  for (const Case& c : cases) {
    // Pieces of 9 bytes are one short of a block header, so a header does not arrive whole in a
    // single piece.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(drive(V2DecodeFilter(key()), c.file, piece), c.expected);
    }
    EXPECT_EQ(chain(c.file, 1000, V2DecodeFilter(key())), c.expected);
  }
}

TEST(V2DecodeFilterTest, MalformedInputFailsCleanly) {
  const Bytes text = textBytes(5000);
  Bytes oversized = {0, 0};
  put32(oversized, V2DecodeFilter::kHoldingCapacity - 9);  // one byte too many to ever be held
  put32(oversized, 0);
  // 32 bytes encrypt to 48 with padding. Both lengths fit in their lowest byte, so changing bytes
  // 2 and 6 is enough to declare 17 stored and 16 decoded bytes, and the resize cuts the payload
  // to match.
  Bytes notBlocks = block(2, randomBytes(32, 5));
  notBlocks[2] = 17;  // 17 payload bytes: not whole AES blocks
  notBlocks[6] = 16;
  notBlocks.resize(10 + 17);
  struct Case {
    const char* name;
    Bytes file;
    std::string failure;
  };
  // Deflate expands by at most about 1032 to 1, so 5000 bytes of text, once packed, cannot yield
  // the declared 103,200,000 and the length is refused. The last two cases fail inside the inner
  // filters, whose own names then lead the message; -3 is zlib's data error.
  const Case cases[] = {
      {"wrong magic", cat({{0x55, 0x29, 0x73, 0x46}, Bytes(12, 0)}), kMalformed},
      {"a block too large to be held", cat({fileHeader(), oversized}), kMalformed},
      {"decoded length of 4 GiB", cat({fileHeader(), block(0, text, 0xffffffff)}), kMalformed},
      {"decoded length beyond what zlib can yield", cat({fileHeader(), block(1, text, 100 * 1032 * 1000)}),
       kMalformed},
      {"cut inside a block", [&] { Bytes b = cat({fileHeader(), block(1, text)}); b.pop_back(); return b; }(),
       kMalformed},
      {"cut inside a block header", cat({fileHeader(), {1, 0, 5}}), kMalformed},
      {"cut inside the file header", [] { Bytes b = fileHeader(); b.pop_back(); return b; }(), kMalformed},
      {"encrypted payload not whole blocks", cat({fileHeader(), notBlocks}),
       "16AESDecryptFilter error: Chain closed before all data was decrypted"},
      {"corrupt zlib", cat({fileHeader(), block(0, {}), {1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}}),
       "16ZipInflateFilter error: inflate returned error -3"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // The full text is compared for both piece sizes, so the reported failure must not depend on
      // how the input was split.
      EXPECT_EQ(failureOf<BaseEncodingException>([&] { drive(V2DecodeFilter(key()), c.file, piece); }), c.failure);
    }
  }
}

TEST(V2DecodeFilterTest, FailsWithoutWaitingForImpossibleBlocks) {
  // The block header alone is enough to refuse a block that cannot be held.
  Bytes out;
  VectorSink sink{&out};
  V2DecodeFilter filter(key());
  const Bytes header = fileHeader();
  filter.write(sink, header.data(), static_cast<std::streamsize>(header.size()));
  Bytes big = {0, 0};
  put32(big, 0xffffffff);
  put32(big, 0xffffffff);
  // The ten bytes are only a header, and the failure must come from write itself, before any
  // payload or close.
  EXPECT_EQ(failureOf<BaseEncodingException>([&] { filter.write(sink, big.data(), 10); }), kMalformed);

  // Fewer than 16 bytes give nothing and fail only when the input ends there.
  V2DecodeFilter short_(key());
  // All 15 bytes are reported as taken, although the filter cannot judge the header yet.
  EXPECT_EQ(short_.write(sink, header.data(), 15), 15);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(failureOf<BaseEncodingException>([&] { short_.close(sink); }), kMalformed);
}
