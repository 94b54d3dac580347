/*
 * Wraps one OpenSSL cipher context, owned through a raw pointer from construction to destructor.
 * The constructor fixes key, IV and direction; process then advances the chaining state, so calls
 * must follow the order of the data. Copying duplicates that state into a separate context.
 */
#include "vantrel/crypto/filters/AESCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {
EVP_CIPHER_CTX* newContext() {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
  return context;
}
}  // namespace

void AESCipher::initializeLibrary() {
  // What a cipher's first use would do; no options at all would register no exit cleanup.
  const uint64_t options = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                           OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG;
  if (OPENSSL_init_crypto(options, nullptr) != 1) throw std::runtime_error("libcrypto initialisation failed");
}

AESCipher::AESCipher(const AESKeyParameters& parameters, Direction direction) : m_context(newContext()) {
  const int encrypt = direction == Direction::Encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(m_context, EVP_aes_256_cbc(), nullptr, parameters.key().data(), parameters.iv().data(),
                        encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(m_context, 0) != 1) {
    // The destructor does not run when a constructor throws, so the context must be freed here.
    EVP_CIPHER_CTX_free(m_context);
    throw std::runtime_error("AES-256-CBC set-up failed");
  }
}

AESCipher::AESCipher(const AESCipher& other) : m_context(newContext()) {
  if (EVP_CIPHER_CTX_copy(m_context, other.m_context) != 1) {
    EVP_CIPHER_CTX_free(m_context);
    throw std::runtime_error("AES-256-CBC copy failed");
  }
}

AESCipher& AESCipher::operator=(const AESCipher& other) {
  // The existing context is reused as the target, so assignment allocates no new wrapper object;
  // self-assignment is skipped.
  if (this != &other && EVP_CIPHER_CTX_copy(m_context, other.m_context) != 1)
    throw std::runtime_error("AES-256-CBC copy failed");
  return *this;
}

AESCipher::~AESCipher() { EVP_CIPHER_CTX_free(m_context); }

void AESCipher::process(const uint8_t* in, std::size_t count, uint8_t* out) {
  // EVP takes int lengths; keep each call a whole number of blocks.
  constexpr std::size_t kMaxCall = (INT_MAX / 16) * 16;
  while (count > 0) {
    const std::size_t n = std::min(count, kMaxCall);
    int written = 0;
    // Whole blocks must come out in full; any other count would put the later out offsets wrong.
    // The largest single call is 2147483632 bytes.
    if (EVP_CipherUpdate(m_context, out, &written, in, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n)
      throw std::runtime_error("AES-256-CBC update failed");
    in += n;
    out += n;
    count -= n;
  }
}
