// Files of any content are segmented: whatever the containers in them claim,
// the segment list must cover the file contiguously in pieces of at most
// 5,242,880 bytes, and the data-ID pass must read every byte once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/SegmentListChecks.h"
#include "vantrel/codec/Segmenter.h"

namespace {

// One file for the whole run, removed at exit.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/segmenter-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    folder = name;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string path = scratch.folder + "/input";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Segmenter segmenter(path, false);
  std::string problem = VantrelTest::segmentListProblem(segmenter, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "broken segment list: %s\n", problem.c_str());
    std::abort();
  }
  DataIDProgress progress;
  segmenter.calculateDataIDs(&progress);
  if (progress.bytes != size) std::abort();
  for (const auto& segment : segmenter.segments())
    if (segment->m_dataID.empty()) std::abort();
  return 0;
}
