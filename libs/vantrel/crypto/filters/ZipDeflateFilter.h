#pragma once
// Zlib-format deflate at level 9 on zlib, as a boost.iostreams output filter (see ZlibFilter.h).
#include "vantrel/crypto/filters/ZlibFilter.h"

class ZipDeflateFilter : public ZlibFilter<ZipDeflateFilter> {
 public:
  static constexpr const char* kTypeName = "16ZipDeflateFilter";

  ZipDeflateFilter() : ZlibFilter(ZlibStream::Kind::ZipDeflate) {}
};
