// File copy throughput: CopyFileWithProgress (with a progress callback) on the
// same 64 MiB file against two references: std::filesystem::copy_file, which
// syncs nothing, and copy_file followed by an fsync of the new file and of its
// folder, which syncs what ours syncs. Prints our figure, each reference's and
// the ratios.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/TempDir.h"
#include "vantrel/io/FileCopy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Opens the path only to get a descriptor for fsync. The flags let one helper serve a file and a
// folder. A failure is printed and the run goes on, so that round's time still counts.
void fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::fprintf(stderr, "cannot sync %s\n", path.c_str());
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main() {
  constexpr uint64_t kBytes = uint64_t{64} << 20;
  constexpr int kRounds = 10;
  VantrelTest::TempDir dir;
  std::string data(kBytes, '\0');
  // The product is taken in 64 bits before the shift, and the cast keeps bits 24 to 31. For i = 1,
  // 0x9E3779B1 >> 24 gives the byte 0x9E; for i = 2, 0x13C6EF362 >> 24 is 0x13C, cut to 0x3C.
  for (uint64_t i = 0; i < kBytes; ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  const auto source = dir.write("source", data);
  const auto destination = dir / "copy";

  uint64_t reported = 0;
  Clock::duration ours{};
  Clock::duration reference{};
  Clock::duration synced{};
  // The three copies take turns within a round, so a slow spell of the disk tends to touch them
  // all. Each removal falls outside the timed spans and makes the next copy create its file anew.
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<Vantrel::FS::CopyHandle> handle;
    auto start = Clock::now();
    // The destination comes first here, the reverse of copy_file's order.
    Vantrel::FS::CopyFileWithProgress(destination.string(), source.string(),
                                      [&](uint64_t copied, uint64_t) { reported = copied; }, handle);
    ours += Clock::now() - start;
    fs::remove(destination);

    start = Clock::now();
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    reference += Clock::now() - start;
    fs::remove(destination);

    start = Clock::now();
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    fsync_path(destination, O_RDONLY);
    // Syncing the file covers its contents; the new name lives in the folder, which needs its own
    // fsync.
    fsync_path(dir.path(), O_RDONLY | O_DIRECTORY);
    synced += Clock::now() - start;
    fs::remove(destination);
  }
  if (reported != kBytes) std::fprintf(stderr, "unexpected progress %llu\n", static_cast<unsigned long long>(reported));

  // Works on the summed time of all rounds: 640 MiB in 2 s gives 320 MiB/s.
  const auto mib_per_s = [&](Clock::duration d) {
    return static_cast<double>(kBytes) * kRounds / (1 << 20) / std::chrono::duration<double>(d).count();
  };
  const double a = mib_per_s(ours);
  const double b = mib_per_s(reference);
  const double c = mib_per_s(synced);
  std::printf("copy 64 MiB: CopyFileWithProgress %.0f MiB/s, std::filesystem::copy_file (no sync) %.0f MiB/s, ratio %.2f\n",
              a, b, a / b);
  std::printf("copy 64 MiB: CopyFileWithProgress %.0f MiB/s, copy_file + fsync of the file and its folder %.0f MiB/s, "
              "ratio %.2f\n",
              a, c, a / c);
  return 0;
}
