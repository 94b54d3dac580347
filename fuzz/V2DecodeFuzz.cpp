// Old V2 files from outside through V2DecodeFilter: any bytes may fail only
// with an encoding exception and must end; and any bytes, cut into blocks of
// every kind by our own encoders, decode back unchanged.
// Input: one byte choosing the piece size, then the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZlibInflateFuzz.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/V2DecodeFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

const AESKeyParameters& key() {
  static const AESKeyParameters k(std::string(32, 'k'), std::string(16, 'i'));
  return k;
}

template <typename Filter>
Bytes run(Filter filter, const uint8_t* data, std::size_t size, std::size_t piece) {
  Bytes out;
  ZlibFuzz::Collect sink{&out};
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    filter.write(sink, data + at, static_cast<std::streamsize>(n));
  }
  filter.close(sink);
  return out;
}

void put(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{1} << (data[0] % 17);
  ++data;
  --size;
  try {
    run(V2DecodeFilter(key()), data, size, piece);
  } catch (const BaseEncodingException&) {
  }

  Bytes file = {0x55, 0x29, 0x73, 0x45};
  file.resize(16, 0);
  std::size_t at = 0;
  uint16_t flags = static_cast<uint16_t>(piece & 3);
  do {
    const std::size_t n = size - at < 1000 ? size - at : 1000;
    Bytes payload(data + at, data + at + n);
    if (flags & 1) payload = run(ZipDeflateFilter(), payload.data(), payload.size(), 4096);
    if (flags & 2) payload = run(AESEncryptFilter(key()), payload.data(), payload.size(), 4096);
    put(file, flags, 2);
    put(file, static_cast<uint32_t>(payload.size()), 4);
    put(file, static_cast<uint32_t>(n), 4);
    file.insert(file.end(), payload.begin(), payload.end());
    flags = static_cast<uint16_t>((flags + 1) & 3);
    at += n;
  } while (at < size);
  if (run(V2DecodeFilter(key()), file.data(), file.size(), piece) != Bytes(data, data + size)) __builtin_trap();
  return 0;
}
