#pragma once
// AES-256-CBC without padding over OpenSSL's EVP interface: the chaining value
// runs on from one call to the next. Copies are independent (the cipher state
// is duplicated). Not thread-safe.
#include <cstddef>
#include <cstdint>

#include "vantrel/crypto/filters/AESKeyParameters.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class AESCipher {
 public:
  enum class Direction { Encrypt, Decrypt };

  static constexpr std::size_t kBlockSize = 16;

  // Initialises libcrypto now rather than at its first use. Its exit cleanup
  // is registered with std::atexit then, so a handler registered after this
  // returns runs before that cleanup. Throws std::runtime_error on failure.
  static void initializeLibrary();

  // Throws std::runtime_error when libcrypto cannot set up the cipher.
  AESCipher(const AESKeyParameters& parameters, Direction direction);
  AESCipher(const AESCipher& other);
  AESCipher& operator=(const AESCipher& other);
  ~AESCipher();

  // REQUIRES: count is a multiple of kBlockSize; `out` has room for count bytes.
  void process(const uint8_t* in, std::size_t count, uint8_t* out);

 private:
  EVP_CIPHER_CTX* m_context;
};
