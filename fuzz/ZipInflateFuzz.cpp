// Zlib streams from the network through ZipInflateFilter (see ZlibInflateFuzz.h).
#include "ZlibInflateFuzz.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ZlibFuzz::fuzz<ZipDeflateFilter, ZipInflateFilter>(data, size);
}
