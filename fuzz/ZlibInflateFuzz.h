#pragma once
// Shared body of the zip and gzip inflate fuzz targets: compressed input from
// outside may fail only with the filter's exception and must end; and any
// bytes, deflated by the sibling filter, inflate back unchanged.
// Input: one byte choosing the piece size, then the bytes.
#include <boost/iostreams/categories.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/crypto/filters/EncodingException.h"

namespace ZlibFuzz {

struct Collect {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  std::vector<uint8_t>* out;
  std::streamsize write(const char_type* s, std::streamsize n) {
    out->insert(out->end(), s, s + n);
    return n;
  }
};

template <typename Filter>
std::vector<uint8_t> run(const uint8_t* data, std::size_t size, std::size_t piece) {
  std::vector<uint8_t> out;
  Collect sink{&out};
  Filter filter;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    filter.write(sink, data + at, static_cast<std::streamsize>(n));
  }
  filter.close(sink);
  return out;
}

template <typename Deflate, typename Inflate>
int fuzz(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{1} << (data[0] % 17);
  ++data;
  --size;
  try {
    run<Inflate>(data, size, piece);
  } catch (const BaseEncodingException&) {
  }
  const std::vector<uint8_t> packed = run<Deflate>(data, size, piece);
  const std::vector<uint8_t> back = run<Inflate>(packed.data(), packed.size(), piece);
  if (back != std::vector<uint8_t>(data, data + size)) __builtin_trap();
  return 0;
}

}  // namespace ZlibFuzz
