#pragma once
// Hexadecimal texts of byte strings. Thread safety: plain functions.
#include <cstddef>
#include <string>

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_encode(const void* data, size_t length);

// Half as many bytes as `text` has characters. Each pair is read as a
// formatted hexadecimal number (either case, leading blanks skipped); a pair
// with no number gives 0, a pair whose second character is no digit gives the
// value of its first. Throws std::runtime_error "<text> does not have an even
// number of characters".
std::string hex_decode(const std::string& text);
