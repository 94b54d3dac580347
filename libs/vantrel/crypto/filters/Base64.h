#pragma once
// Base64 texts: the standard alphabet with "=" padding and no line breaks
// (written by the base library's encoder), a URL-safe form ("-" and "_" for
// "+" and "/") and an alternate form ("!", "@" and "-" for "+", "/" and "=").
// Decoding goes through libcrypto's base64 filter, which also reads text
// broken into lines; the decoders of the two variants rewrite the caller's
// text to the standard alphabet before decoding. Failures throw
// std::runtime_error.
// Thread safety: plain functions.
#include <cstddef>
#include <string>

std::string base64_encode(const void* data, size_t length);
std::string base64_url_encode(const void* data, size_t length);
std::string base64_alt_encode(const void* data, size_t length);

std::string base64_decode(const char* text, size_t length);
std::string base64_url_decode(char* text, size_t length);
std::string base64_alt_decode(char* text, size_t length);
