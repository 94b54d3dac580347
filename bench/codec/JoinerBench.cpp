// Rebuilding a file from 5 MiB segments that arrive in random order, through
// SegmentedFileJoiner (each segment synced before it counts as complete, the
// file synced again at finish), beside dd writing the same bytes in 1 MiB
// blocks with conv=fdatasync, in the same run on the same disk. The source
// bytes come from memory for us and from a page-cached file for dd.
// VANTREL_JOINER_BENCH_MIB sets the file size (default 1024 MiB).
// Counters: ours_MBps, ref_MBps (dd, synced), ratio (ours / reference, in
// throughput), time_ratio (our time / dd's, the figure to keep at or below
// 1.05), and dd_nosync_MBps (dd without the final sync, for scale).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "vantrel/codec/SegmentedFileJoiner.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSegment = 5 * 1024 * 1024;
constexpr std::size_t kWrite = 1024 * 1024;

uint64_t benchBytes() {
  const char* mib = std::getenv("VANTREL_JOINER_BENCH_MIB");
  const uint64_t n = mib ? std::strtoull(mib, nullptr, 10) : 1024;
  return std::max<uint64_t>(n, 1) * 1024 * 1024;
}

std::vector<char> sourceBytes(uint64_t size) {
  std::vector<char> bytes(size);
  std::mt19937_64 rng(42);
  for (uint64_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return secondsSince(start);
}

double rebuild(const std::string& dest, const std::vector<char>& source) {
  SegmentedFileJoiner::SegmentMap map;
  for (uint64_t at = 0, i = 0; at < source.size(); at += kSegment, ++i)
    map[i] = {at, std::min<uint64_t>(kSegment, source.size() - at)};
  std::vector<uint32_t> order(map.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  const auto start = Clock::now();
  auto joiner = SegmentedFileJoiner::create(dest, map);
  for (uint32_t i : order) {
    auto segment = joiner->segment(i);
    const uint64_t offset = map[i].first;
    for (uint64_t done = 0; done < segment->length();) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kWrite, segment->length() - done));
      done = segment->write(source.data() + offset + done, n);
    }
  }
  joiner->finish();
  return secondsSince(start);
}

void JoinerRebuild(benchmark::State& state) {
  const uint64_t size = benchBytes();
  const std::vector<char> source = sourceBytes(size);
  VantrelTest::TempDir dir;
  const std::string src = (dir / "source.bin").string();
  const std::string ours = (dir / "ours.bin").string();
  const std::string theirs = (dir / "dd.bin").string();
  std::ofstream(src, std::ios::binary).write(source.data(), static_cast<std::streamsize>(source.size()));
  const std::string dd = "dd if=" + src + " of=" + theirs + " bs=1M";

  double best = 1e30, bestRef = 1e30, bestNoSync = 1e30;
  for (auto _ : state) {
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    best = std::min(best, rebuild(ours, source));
    std::filesystem::remove(theirs);
    const double ref = timeCommand(dd + " conv=fdatasync");
    if (ref > 0) bestRef = std::min(bestRef, ref);
    std::filesystem::remove(theirs);
    const double noSync = timeCommand(dd);
    if (noSync > 0) bestNoSync = std::min(bestNoSync, noSync);
    std::filesystem::remove(theirs);
  }
  const double mb = static_cast<double>(size) / 1e6;
  state.counters["ours_MBps"] = mb / best;
  state.counters["ref_MBps"] = bestRef < 1e30 ? mb / bestRef : 0;
  state.counters["ratio"] = bestRef < 1e30 ? bestRef / best : 0;
  state.counters["time_ratio"] = bestRef < 1e30 ? best / bestRef : 0;
  state.counters["dd_nosync_MBps"] = bestNoSync < 1e30 ? mb / bestNoSync : 0;
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

}  // namespace

BENCHMARK(JoinerRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
