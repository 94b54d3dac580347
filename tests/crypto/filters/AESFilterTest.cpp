// AES-256-CBC filters: padding sizes, round trips at awkward sizes and splits,
// strict padding and truncation checks, shared decrypter state, key checks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"

using namespace FilterTest;

namespace {

const AESKeyParameters& key() {
  // Built on first use and kept for the whole run, so encrypt, decrypt and encryptRaw share one
  // key of 32 bytes and one IV of 16. Ciphertexts can be compared byte for byte only because
  // neither changes between calls.
  static const AESKeyParameters k(unhex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0"),
                                  unhex("f0e0d0c0b0a090807060504030201000"));
  return k;
}

Bytes encrypt(const Bytes& plain, std::size_t piece = 0) { return drive(AESEncryptFilter(key()), plain, piece); }
Bytes decrypt(const Bytes& cipher, std::size_t piece = 0) { return drive(AESDecryptFilter(key()), cipher, piece); }

// Encrypts raw blocks without padding, to build ciphertexts with chosen last blocks.
Bytes encryptRaw(const Bytes& blocks) {
  // The length of blocks has to be a multiple of 16, since nothing here pads it, and the output is
  // therefore exactly as long as the input. With the filters' own key and IV, a block built here
  // decrypts to the very bytes chosen, pad bytes included.
  AESCipher cipher(key(), AESCipher::Direction::Encrypt);
  Bytes out(blocks.size());
  cipher.process(blocks.data(), blocks.size(), out.data());
  return out;
}

}  // namespace

TEST(AESFilterTest, CiphertextLengthIsPaddedToTheNextBlock) {
  // Padding adds 1 to 16 bytes and is never left out: 15 bytes gain one and make 16, while 16
  // bytes gain a whole block and make 32.
  struct Case { std::size_t plain, cipher; } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(encrypt(randomBytes(c.plain)).size(), c.cipher);
  }
  // An empty stream is the encryption of one block of sixteen 16s.
  EXPECT_EQ(encrypt({}), encryptRaw(Bytes(16, 16)));
}

TEST(AESFilterTest, RoundTripsForAnySizeAndSplit) {
  for (std::size_t size : kAwkwardSizes) {
    const Bytes plain = randomBytes(size, static_cast<uint32_t>(size));
    // The reference for the inner loop. A split must not change the ciphertext at all, which is
    // stricter than asking only that it decrypts again.
    const Bytes whole = encrypt(plain);
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE("size " + std::to_string(size) + " piece " + std::to_string(piece));
      EXPECT_EQ(encrypt(plain, piece), whole);
      EXPECT_EQ(decrypt(whole, piece), plain);
    }
  }
}

TEST(AESFilterTest, RoundTripsThroughABoostChain) {
  const Bytes plain = randomBytes(100000);
  const Bytes cipher = chain(plain, 777, AESEncryptFilter(key()));
  EXPECT_EQ(cipher, encrypt(plain));
  EXPECT_EQ(chain(cipher, 5, AESDecryptFilter(key())), plain);
  EXPECT_EQ(chain(plain, 333, AESEncryptFilter(key()), AESDecryptFilter(key())), plain);
}

TEST(AESFilterTest, RefusesTruncatedOrTamperedInput) {
  // 40 bytes pad to three blocks. The cuts at 15 and 33 (two blocks and one byte) both leave an
  // incomplete block at close.
  const Bytes good = encrypt(randomBytes(40));  // 48 bytes
  Bytes lastByteBad = encryptRaw(Bytes(16, 0));
  Bytes padTooLong = encryptRaw(Bytes(16, 17));
  // The last byte, 3, claims that bytes 13 to 15 are all 3, but byte 13 becomes 4. The count is in
  // range, so a check of the last byte alone would accept this block.
  Bytes padMismatch = Bytes(16, 3);
  padMismatch[13] = 4;
  padMismatch = encryptRaw(padMismatch);
  struct Case { const char* name; Bytes input; std::string failure; } cases[] = {
      {"empty", {}, "16AESDecryptFilter error: Chain closed before all data was decrypted"},
      {"less than a block", Bytes(good.begin(), good.begin() + 15),
       "16AESDecryptFilter error: Chain closed before all data was decrypted"},
      {"two blocks and a byte", Bytes(good.begin(), good.begin() + 33),
       "16AESDecryptFilter error: Chain closed before all data was decrypted"},
      {"pad byte 0", lastByteBad, "16AESDecryptFilter error: The padding of the last block is invalid"},
      {"pad byte 17", padTooLong, "16AESDecryptFilter error: The padding of the last block is invalid"},
      {"pad bytes differ", padMismatch, "16AESDecryptFilter error: The padding of the last block is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf<BaseEncodingException>([&] { decrypt(c.input); }), c.failure);
  }
  // A whole block of padding decrypts to nothing.
  EXPECT_TRUE(decrypt(encryptRaw(Bytes(16, 16))).empty());
}

TEST(AESFilterTest, CopiesShareTheDecrypterState) {
  const Bytes plain = randomBytes(1000);
  const Bytes cipher = encrypt(plain);
  AESDecryptFilter first(key());
  // The copy has to continue the first filter's stream. 500 is 31 blocks and 4 bytes, so the
  // second write must find both those 4 bytes and the chaining block, and closing the first filter
  // must finish data that the second one received.
  AESDecryptFilter second = first;
  Bytes out;
  VectorSink sink{&out};
  first.write(sink, cipher.data(), 500);
  second.write(sink, cipher.data() + 500, static_cast<std::streamsize>(cipher.size() - 500));
  first.close(sink);
  EXPECT_EQ(out, plain);
}

TEST(AESFilterTest, KeyAndIvLengthsAreChecked) {
  // The first case has both lengths wrong and expects the key's message, so the key is checked
  // before the IV. The last pair is valid, and its expected text is empty.
  struct Case { std::size_t key, iv; const char* failure; } cases[] = {
      {31, 15, "Expected key length to be 32."}, {33, 16, "Expected key length to be 32."},
      {32, 15, "Expected iv length to be 16."}, {32, 16, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(failureOf<std::logic_error>([&] { AESKeyParameters(std::string(c.key, 'k'), std::string(c.iv, 'i')); }),
              c.failure);
  }
}
