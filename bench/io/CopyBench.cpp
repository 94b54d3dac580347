// File copy throughput: CopyFileWithProgress (with a progress callback) against
// std::filesystem::copy_file on the same 64 MiB file. Prints our figure, the
// reference's and their ratio.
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

int main() {
  constexpr uint64_t kBytes = uint64_t{64} << 20;
  constexpr int kRounds = 10;
  VantrelTest::TempDir dir;
  std::string data(kBytes, '\0');
  for (uint64_t i = 0; i < kBytes; ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  const auto source = dir.write("source", data);
  const auto destination = dir / "copy";

  uint64_t reported = 0;
  Clock::duration ours{};
  Clock::duration reference{};
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<Vantrel::FS::CopyHandle> handle;
    auto start = Clock::now();
    Vantrel::FS::CopyFileWithProgress(destination.string(), source.string(),
                                      [&](uint64_t copied, uint64_t) { reported = copied; }, handle);
    ours += Clock::now() - start;
    fs::remove(destination);

    start = Clock::now();
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    reference += Clock::now() - start;
    fs::remove(destination);
  }
  if (reported != kBytes) std::fprintf(stderr, "unexpected progress %llu\n", static_cast<unsigned long long>(reported));

  const auto mib_per_s = [&](Clock::duration d) {
    return static_cast<double>(kBytes) * kRounds / (1 << 20) / std::chrono::duration<double>(d).count();
  };
  const double a = mib_per_s(ours);
  const double b = mib_per_s(reference);
  std::printf("copy 64 MiB: CopyFileWithProgress %.0f MiB/s, std::filesystem::copy_file %.0f MiB/s, ratio %.2f\n", a,
              b, a / b);
  return 0;
}
