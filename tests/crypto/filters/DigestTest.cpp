/*
 * Feeds MD5, SHA-1 and HMAC-SHA1 with known inputs cut into pieces of several sizes and compares
 * the hexadecimal results with fixed values. One helper drives all three, so each needs the same
 * update, final and kSize. The result must not depend on where the input is cut.
 */
#include "vantrel/crypto/filters/Digest.h"

#include <gtest/gtest.h>

#include <string>

#include "vantrel/crypto/filters/Hex.h"

namespace {

// Takes the digest by value, so final ends a copy and each call starts from the state passed in.
// The piece must not be 0, or the loop would never advance. 26 bytes in pieces of 7 go in as 7, 7,
// 7 and 5; empty input goes straight to final.
template <typename Digest>
std::string digestOf(Digest digest, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) digest.update(bytes.data() + at, std::min(piece, bytes.size() - at));
  unsigned char out[Digest::kSize];
  digest.final(out);
  return hex_encode(out, Digest::kSize);
}

TEST(DigestTest, PublishedVectorsHoweverTheInputIsSplit) {
  const std::string million(1000000, 'a');
  struct Case {
    const char* name;
    std::string input;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
       "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
      {"a million a", million, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size plus one gives the whole input in one update and stays above 0 for the empty case.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, c.input.size() + 1}) {
      EXPECT_EQ(digestOf(md5_digest(), c.input, piece), c.md5);
      EXPECT_EQ(digestOf(sha1_digest(), c.input, piece), c.sha1);
    }
  }
}

TEST(DigestTest, HmacSha1Vectors) {
  struct Case {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    for (size_t piece : {size_t{1}, size_t{64}}) {
      // A fresh object for each split, since it is moved into digestOf and finished there.
      hmac_sha1 mac(c.key.data(), c.key.size());
      EXPECT_EQ(digestOf(std::move(mac), c.data, piece), c.mac);
    }
  }
}

}  // namespace
