// Gzip members through GzipInflateFilter (see ZlibInflateFuzz.h).
#include "ZlibInflateFuzz.h"
#include "vantrel/crypto/filters/GzipDeflateFilter.h"
#include "vantrel/crypto/filters/GzipInflateFilter.h"

// Hands the input to the shared zlib fuzz template, with the gzip deflate and inflate filters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ZlibFuzz::fuzz<GzipDeflateFilter, GzipInflateFilter>(data, size);
}
