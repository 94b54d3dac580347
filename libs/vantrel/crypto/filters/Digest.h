#pragma once
// MD5, SHA-1 and HMAC-SHA1 over libcrypto's EVP interfaces. Feed bytes with
// update() in pieces of any size, then call final() once.
//
// Failures of libcrypto throw std::runtime_error naming the call.
// Thread safety: one object per thread; distinct objects are independent.
#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace digest_detail {
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept;
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const noexcept;
};

// One EVP message digest; md5_digest and sha1_digest name the algorithm.
class EvpDigest {
 public:
  void update(const void* data, size_t length);
  void final(unsigned char* out);

 protected:
  explicit EvpDigest(const char* algorithm);

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> m_ctx;
};
}  // namespace digest_detail

class md5_digest : public digest_detail::EvpDigest {
 public:
  static constexpr size_t kSize = 16;
  md5_digest() : EvpDigest("MD5") {}
};

class sha1_digest : public digest_detail::EvpDigest {
 public:
  static constexpr size_t kSize = 20;
  sha1_digest() : EvpDigest("SHA1") {}
};

class hmac_sha1 {
 public:
  static constexpr size_t kSize = 20;
  // REQUIRES: length fits a signed 32-bit int.
  hmac_sha1(const void* key, size_t length);
  void update(const void* data, size_t length);
  void final(unsigned char* out);

 private:
  std::unique_ptr<EVP_MAC_CTX, digest_detail::MacCtxFree> m_ctx;
};
