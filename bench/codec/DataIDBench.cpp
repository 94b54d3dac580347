// Data-ID throughput: Segmenter::calculateDataIDs over a 1 GiB WAVE file in
// the page cache, beside md5sum and sha1sum of the same file in the same run,
// run one after the other. Our pass computes four digests (MD5 and SHA-1 of
// the file and of each segment) on three worker threads; the aim is at most
// 1.2 times the time md5sum and sha1sum take together (ratio >= 0.83).
// Counters: ours_MBps, md5sum_MBps, sha1sum_MBps, ref_MBps (md5sum then
// sha1sum together) and ratio (ours / ref), all in wall-clock time, since the
// pass gains by spreading its digests over cores; the load average is printed
// beside them, as a busy machine holds the threads back.
// VANTREL_DATAID_BENCH_MIB sets another file size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/ContainerBuilder.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/Segmenter.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A PCM WAVE whose samples fill the file (about 205 segments per GiB), read
// once into the page cache.
struct BigWave {
  VantrelTest::TempDir dir;
  std::string path;
  uint64_t bytes;

  BigWave() {
    const char* mib = std::getenv("VANTREL_DATAID_BENCH_MIB");
    bytes = (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
    path = (dir / "big.wav").string();
    std::string head = VantrelTest::riffForm("WAVE", VantrelTest::waveFmt(1, 2, 44100, 16, 4) + "data");
    head += VantrelTest::Bytes().le32(uint32_t(bytes - 46)).str();
    head.replace(4, 4, VantrelTest::Bytes().le32(uint32_t(bytes - 8)).str());
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string block = VantrelTest::pattern(1 << 20);
    for (uint64_t done = head.size(); done < bytes; done += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
    out.close();
    VantrelTest::run("cat " + VantrelTest::shell_quoted(path) + " > /dev/null");
  }
};

double toolSeconds(const std::string& tool, const std::string& path) {
  auto start = Clock::now();
  if (VantrelTest::run(tool + " " + VantrelTest::shell_quoted(path) + " > /dev/null").exit_code != 0)
    std::fprintf(stderr, "%s failed\n", tool.c_str());
  return seconds(start);
}

void CalculateDataIDs(benchmark::State& state) {
  static BigWave file;
  Segmenter segmenter(file.path, false);
  double ours = 0, md5 = 0, sha1 = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    segmenter.calculateDataIDs(nullptr);
    ours += seconds(start);
    state.PauseTiming();
    md5 += toolSeconds("md5sum", file.path);
    sha1 += toolSeconds("sha1sum", file.path);
    state.ResumeTiming();
  }
  const double mb = static_cast<double>(file.bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["md5sum_MBps"] = mb / md5;
  state.counters["sha1sum_MBps"] = mb / sha1;
  state.counters["ref_MBps"] = mb / (md5 + sha1);
  state.counters["ratio"] = (md5 + sha1) / ours;
  state.counters["segments"] = static_cast<double>(segmenter.segmentCount());
  std::printf("load average: %s", VantrelTest::TempDir::read("/proc/loadavg").c_str());
}

}  // namespace

BENCHMARK(CalculateDataIDs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
