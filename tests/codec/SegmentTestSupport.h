#pragma once
// Compact descriptions of segment lists for table-driven segmenter tests:
// "D<offset>+<length>" for data, "P<offset>+<length>/<bytes>x<channels>@<rate>a<alignment><le|be>" for PCM;
// and edits of a source file that its size and second do not show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fileidentity/FileIdentity.h"
#include "tests/support/WaitUntil.h"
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

// Changes one byte of the file in place and gives it back its modification
// second: an edit the size and the second cannot show.
inline void editWithinTheSameSecond(const std::string& path, uint64_t at) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
  byte ^= 0xff;
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
  const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1) % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Changes the status change time of the file, and nothing else, until it
// differs from the one `path` had when `before` was read: the kernel's coarse
// clock may otherwise give a change made at once the same time.
inline void moveTheStatusTimePast(const std::string& path, const Vantrel::Platform::FileVersion& before) {
  const bool moved = wait_until([&] {
    struct stat st {};
    Vantrel::Platform::FileVersion now;
    if (::stat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), st.st_mode & 07777) != 0 ||
        Vantrel::Platform::file_version(path, &now) != 0) {
      return false;
    }
    return now.changedSeconds != before.changedSeconds || now.changedNanoseconds != before.changedNanoseconds;
  });
  ASSERT_TRUE(moved) << path;
}

}  // namespace VantrelTest
