#pragma once
// Compact descriptions of segment lists for table-driven segmenter tests:
// "D<offset>+<length>" for data, "P<offset>+<length>/<bytes>x<channels>@<rate>a<alignment><le|be>" for PCM.
#include <cstdio>
#include <string>

#include "vantrel/codec/Segmenter.h"

namespace VantrelTest {

inline std::string describe(const Segment& s) {
  std::string text = (s.type() == 1 ? "P" : "D") + std::to_string(s.m_offset) + "+" + std::to_string(s.m_length);
  if (auto* pcm = dynamic_cast<const PCMSegment*>(&s)) {
    char format[96];
    std::snprintf(format, sizeof format, "/%ux%u@%ga%u%s", pcm->m_bytesPerSample, pcm->m_channels, pcm->m_sampleRate,
                  pcm->m_sampleAlignment, pcm->m_littleEndian ? "le" : "be");
    text += format;
  }
  return text;
}

inline std::string describe(const Segmenter& segmenter) {
  std::string text;
  for (const auto& s : segmenter.segments()) text += (text.empty() ? "" : " ") + describe(*s);
  return text;
}

}  // namespace VantrelTest
