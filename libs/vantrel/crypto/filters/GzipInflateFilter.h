#pragma once
// Gzip inflate (gzip only) on zlib, as a boost.iostreams output filter (see ZlibFilter.h).
#include "vantrel/crypto/filters/ZlibFilter.h"

class GzipInflateFilter : public ZlibFilter<GzipInflateFilter> {
 public:
  static constexpr const char* kTypeName = "17GzipInflateFilter";

  GzipInflateFilter() : ZlibFilter(ZlibStream::Kind::GzipInflate) {}
};
