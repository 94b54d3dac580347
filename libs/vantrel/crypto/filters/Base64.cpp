/*
 * Encodes through the base library and decodes through a libcrypto BIO chain. The URL and
 * alternate variants only swap characters: after encoding on the result, before decoding in the
 * caller's buffer, which therefore stays changed.
 */
#include "vantrel/crypto/filters/Base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/Base64.h"

namespace {

struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioFree>;

// Takes ownership of source, even on failure; BIO_free accepts null, so whichever BIO was not
// created does no harm.
BioChain base64_over(BIO* source, bool no_newlines) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (!b64 || !source) {
    BIO_free(b64);
    BIO_free(source);
    throw std::runtime_error("BIO_new failed");
  }
  if (no_newlines) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  return BioChain(BIO_push(b64, source));
}

// Maps a character to the one at the same index in to. strchr also matches the terminating zero of
// from, hence the extra test that leaves zero bytes alone.
std::string replaced(std::string text, const char* from, const char* to) {
  for (char& c : text)
    if (const char* at = std::strchr(from, c); at && c) c = to[at - from];
  return text;
}

void replace_in_place(char* text, size_t length, const char* from, const char* to) {
  for (size_t i = 0; i < length; ++i)
    if (const char* at = std::strchr(from, text[i]); at && text[i]) text[i] = to[at - from];
}

}  // namespace

std::string base64_encode(const void* data, size_t length) {
  return Vantrel::base64_encode(std::string_view(static_cast<const char*>(data), length));
}

std::string base64_url_encode(const void* data, size_t length) {
  // The "=" padding is kept.
  return replaced(base64_encode(data, length), "+/", "-_");
}

std::string base64_alt_encode(const void* data, size_t length) {
  // Here "-" stands for "=", while in the URL form it stands for "+", so a text must go to the
  // decoder of its own variant.
  return replaced(base64_encode(data, length), "+/=", "!@-");
}

std::string base64_decode(const char* text, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw std::runtime_error("Failed to base64 decode the string: too long");
  // The filter expects line breaks unless BIO_FLAGS_BASE64_NO_NL is set, so the flag is set just
  // for text without a newline.
  bool has_newline = std::memchr(text, '\n', length) != nullptr;
  // The memory BIO reads text in place without copying it, so text must stay valid until the loop
  // ends.
  BioChain chain = base64_over(BIO_new_mem_buf(text, static_cast<int>(length)), !has_newline);
  std::string result;
  for (;;) {
    size_t at = result.size();
    result.resize(at + 128);
    int n = BIO_read(chain.get(), result.data() + at, 128);
    if (n < 0) throw std::runtime_error("Failed to base64 decode the string " + std::string(text, length));
    if (n > 128) throw std::runtime_error("BIO_read's return value exceeded the read buffer size");
    result.resize(at + static_cast<size_t>(n));
    // A short read ends the loop: 200 decoded bytes arrive as 128 and then 72. When the total is a
    // multiple of 128, a last read of 0 ends it.
    if (n < 128) break;
  }
  return result;
}

std::string base64_url_decode(char* text, size_t length) {
  replace_in_place(text, length, "-_", "+/");
  return base64_decode(text, length);
}

std::string base64_alt_decode(char* text, size_t length) {
  replace_in_place(text, length, "!@-", "+/=");
  return base64_decode(text, length);
}
