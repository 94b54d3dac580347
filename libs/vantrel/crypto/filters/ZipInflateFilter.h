#pragma once
// Zlib-format inflate on zlib, as a boost.iostreams output filter (see ZlibFilter.h).
#include "vantrel/crypto/filters/ZlibFilter.h"

class ZipInflateFilter : public ZlibFilter<ZipInflateFilter> {
 public:
  static constexpr const char* kTypeName = "16ZipInflateFilter";
  using Buffer = ZlibStream;  // shared by the copies of one filter

  ZipInflateFilter() : ZlibFilter(ZlibStream::Kind::ZipInflate) {}
};
