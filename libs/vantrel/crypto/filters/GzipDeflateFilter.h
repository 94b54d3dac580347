#pragma once
// Gzip deflate at level 9 on zlib, as a boost.iostreams output filter (see ZlibFilter.h).
#include "vantrel/crypto/filters/ZlibFilter.h"

class GzipDeflateFilter : public ZlibFilter<GzipDeflateFilter> {
 public:
  static constexpr const char* kTypeName = "17GzipDeflateFilter";

  GzipDeflateFilter() : ZlibFilter(ZlibStream::Kind::GzipDeflate) {}
};
