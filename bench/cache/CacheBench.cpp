// Segment cache costs against the bare file-system work they stand on:
//   commit   — one commit into a cache of N unreferenced files that is full to
//              the byte, so each commit evicts the oldest file; reference: the
//              close + rename + stat + unlink that such a commit has to do
//              anyway, timed in turn with ours. Neither side syncs: the cache
//              does not sync its segments.
//   populate — opening a cache over N files; reference: listing the folder and
//              lstat-ing each file.
// Prints our figure, the reference's and their ratio.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/SegmentFilesystemCache.h"
#include "platform/env/Env.h"
#include "platform/files/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Vantrel::SegmentFilesystemCache;

namespace {

constexpr std::size_t kFileBytes = 16;

// "<prefix><i>" (built by hand: GCC 12 warns falsely on string + to_string).
std::string numbered(const char* prefix, std::size_t i) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%zu", prefix, i);
  return buffer;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// N files of kFileBytes each, oldest first by last-write time.
void fill(const fs::path& root, std::size_t n) {
  fs::create_directories(root);
  const std::string bytes(kFileBytes, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    const std::string path = (root / numbered("f", i)).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror("fill");
      std::exit(1);
    }
    struct timespec times[2] = {{static_cast<time_t>(1000000 + i), 0}, {static_cast<time_t>(1000000 + i), 0}};
    ::futimens(fd, times);
    ::close(fd);
  }
}

void bench_commit(std::size_t n) {
  constexpr std::size_t kCommits = 1000;  // at most N: committed files stay referenced
  const std::string bytes(kFileBytes, 'n');
  VantrelTest::TempDir dir;

  // Ours: the cache is exactly at its limit, so every commit evicts one file.
  const fs::path root = dir / "cache";
  fill(root, n);
  auto cache =
      SegmentFilesystemCache::create(Vantrel::Platform::Env::host().file_system(), root.string(), n * kFileBytes);
  // Reference: the same files, the same writes, and only what such a commit
  // must do on disk: close the download, check the key is free, rename,
  // read the size, delete the oldest file.
  const fs::path plain = dir / "plain";
  fill(plain, n);
  fs::create_directories(plain / "streams");

  // One of each in turn, so that a busy machine weighs on both alike.
  Clock::duration ours{};
  Clock::duration reference{};
  // Per commit too: one stall of a shared disk moves the means a lot.
  std::vector<double> ours_each;
  std::vector<double> reference_each;
  for (std::size_t i = 0; i < kCommits; ++i) {
    auto stream = cache->new_item();
    stream->write(bytes.data(), bytes.size());
    auto start = Clock::now();
    cache->commit(numbered("new", i), stream);
    ours += Clock::now() - start;
    ours_each.push_back(micros(Clock::now() - start));

    const std::string download = (plain / "streams" / numbered("d", i)).string();
    std::ofstream out(download, std::ios::binary);
    out.write(bytes.data(), bytes.size());
    const std::string path = (plain / (numbered("new", i))).string();
    const std::string oldest = (plain / numbered("f", i)).string();
    start = Clock::now();
    out.close();
    struct stat st;
    ::lstat(path.c_str(), &st);
    ::rename(download.c_str(), path.c_str());
    ::lstat(path.c_str(), &st);
    ::unlink(oldest.c_str());
    reference += Clock::now() - start;
    reference_each.push_back(micros(Clock::now() - start));
  }
  if (cache->entry_count() != n) std::fprintf(stderr, "unexpected entry count %zu of %zu\n", cache->entry_count(), n);
  const double ours_us = micros(ours) / kCommits;
  const double ref_us = micros(reference) / kCommits;
  const double ours_median = median(ours_each);
  const double ref_median = median(reference_each);
  std::printf("commit   N=%-7zu ours %8.2f us/commit  reference (close+lstat+rename+lstat+unlink) %8.2f us  ratio %5.2f"
              "  (medians %.2f / %.2f us, ratio %.2f)\n",
              n, ours_us, ref_us, ours_us / ref_us, ours_median, ref_median, ours_median / ref_median);
}

void bench_populate(std::size_t n) {
  VantrelTest::TempDir dir;
  const fs::path root = dir / "cache";
  fill(root, n);

  // Rounds in turn, the best of each side: a busy machine weighs on both alike.
  Clock::duration ours = Clock::duration::max();
  Clock::duration reference = Clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto cache =
        SegmentFilesystemCache::create(Vantrel::Platform::Env::host().file_system(), root.string(), n * kFileBytes);
    ours = std::min(ours, Clock::now() - start);
    if (cache->entry_count() != n) std::fprintf(stderr, "unexpected entry count %zu\n", cache->entry_count());
    cache.reset();

    start = Clock::now();
    std::size_t seen = 0;
    std::uint64_t total = 0;
    if (DIR* d = ::opendir(root.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        const std::string path = root.string() + "/" + e->d_name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          ++seen;
          total += st.st_size;
        }
      }
      ::closedir(d);
    }
    reference = std::min(reference, Clock::now() - start);
    if (seen != n || total != n * kFileBytes) std::fprintf(stderr, "unexpected listing\n");
  }
  std::printf("populate N=%-7zu ours %8.1f ms  reference (readdir+lstat) %8.1f ms  ratio %5.2f\n", n,
              micros(ours) / 1000, micros(reference) / 1000, micros(ours) / micros(reference));
}

}  // namespace

// Fetch-miss throughput against curl (FetchBench.cpp).
void bench_fetch_miss();

// With arguments, only the named parts run: commit, populate, fetch.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == part) return true;
    }
    return false;
  };
  if (wanted("commit")) {
    std::printf("commit: neither side fsyncs (the cache does not sync its segments)\n");
    for (std::size_t n : {1000u, 10000u, 100000u}) bench_commit(n);
  }
  if (wanted("populate")) bench_populate(100000);
  if (wanted("fetch")) bench_fetch_miss();
  return 0;
}
