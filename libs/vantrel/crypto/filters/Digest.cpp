/*
 * Runs digests and HMAC through libcrypto contexts held in unique_ptr, with check turning a failed
 * call into an exception. A constructor leaves the context initialised, update feeds it and final
 * writes the result. The deleters are defined here, so the header needs just forward declarations
 * of the context types.
 */
#include "vantrel/crypto/filters/Digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace digest_detail {

namespace {
// Success is exactly 1; libcrypto calls may report failure as 0 or a negative value.
void check(int ok, const char* call) {
  if (ok != 1) throw std::runtime_error(std::string(call) + " failed");
}

// Fetched once per process; libcrypto keeps them until it is unloaded.
const EVP_MD* fetched(const char* algorithm) {
  // Both algorithms are fetched on the first call, whichever was asked for, and static
  // initialisation makes that first call thread-safe. A failed fetch stays null, so later requests
  // for that algorithm throw too.
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // Any name other than "MD5" selects SHA-1.
  const EVP_MD* md = std::string(algorithm) == "MD5" ? md5 : sha1;
  if (!md) throw std::runtime_error(std::string("EVP_MD_fetch failed for ") + algorithm);
  return md;
}
}  // namespace

void MdCtxFree::operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
void MacCtxFree::operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }

EvpDigest::EvpDigest(const char* algorithm) : m_ctx(EVP_MD_CTX_new()) {
  if (!m_ctx) throw std::runtime_error("EVP_MD_CTX_new failed");
  // m_ctx already owns the context, so a throw from here still frees it.
  check(EVP_DigestInit_ex(m_ctx.get(), fetched(algorithm), nullptr), "EVP_DigestInit_ex");
}

void EvpDigest::update(const void* data, size_t length) {
  check(EVP_DigestUpdate(m_ctx.get(), data, length), "EVP_DigestUpdate");
}

void EvpDigest::final(unsigned char* out) {
  // No length is passed along, so out must have room for the whole digest: 16 bytes for MD5, 20
  // for SHA-1.
  check(EVP_DigestFinal_ex(m_ctx.get(), out, nullptr), "EVP_DigestFinal_ex");
}

}  // namespace digest_detail

hmac_sha1::hmac_sha1(const void* key, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw std::logic_error("HMAC key too long");
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("EVP_MAC_fetch failed");
  m_ctx.reset(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (!m_ctx) throw std::runtime_error("EVP_MAC_CTX_new failed");
  // A modifiable array, because the OSSL_PARAM constructor takes a non-const char pointer; the
  // length 0 passed with it means the string's own length is used.
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is valid for HMAC; libcrypto wants a non-null pointer for it.
  static const unsigned char no_key = 0;
  const unsigned char* bytes = length ? static_cast<const unsigned char*>(key) : &no_key;
  digest_detail::check(EVP_MAC_init(m_ctx.get(), bytes, length, params), "EVP_MAC_init");
}

void hmac_sha1::update(const void* data, size_t length) {
  digest_detail::check(EVP_MAC_update(m_ctx.get(), static_cast<const unsigned char*>(data), length),
                       "EVP_MAC_update");
}

void hmac_sha1::final(unsigned char* out) {
  size_t written = 0;
  // kSize tells libcrypto how much room out has, so the caller must supply at least 20 bytes.
  digest_detail::check(EVP_MAC_final(m_ctx.get(), out, &written, kSize), "EVP_MAC_final");
}
