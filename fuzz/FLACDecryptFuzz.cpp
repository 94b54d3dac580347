// FLAC streams from the network: the decoder may fail only with its own
// exception, must end, and must never write past the output it promises
// (whole frames of `alignment` bytes per sample).
// Input: one byte of layout (alignment 2..4, endianness, piece size), then the stream.
#include <boost/iostreams/categories.hpp>

#include <cstddef>
#include <cstdint>
#include <ios>

#include "vantrel/crypto/filters/FLACDecryptFilter.h"

namespace {
struct CountingSink {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  std::size_t* count;
  std::streamsize write(const char_type*, std::streamsize n) {
    *count += static_cast<std::size_t>(n);
    return n;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FLACFilterParameters p;
  p.alignment = static_cast<uint16_t>(2 + data[0] % 3);
  p.littleEndian = (data[0] >> 2) & 1;
  const std::size_t piece = std::size_t{1} << ((data[0] >> 3) % 13);
  ++data;
  --size;
  std::size_t produced = 0;
  CountingSink sink{&produced};
  try {
    FLACDecryptFilter filter(p);
    for (std::size_t at = 0; at < size || at == 0; at += piece) {
      const std::size_t n = size - at < piece ? size - at : piece;
      filter.write(sink, data + at, static_cast<std::streamsize>(n));
      if (n == 0) break;
    }
    filter.close(sink);
  } catch (const BaseEncodingException&) {
  }
  if (produced % p.alignment != 0) __builtin_trap();
  return 0;
}
