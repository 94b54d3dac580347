/*
 * Runs thirty copies of one source and cancels each from a second thread. The progress callback
 * passes the copy's handle to that thread through a promise, so the cancel can land at any moment
 * after the first report, even when the copy is already done.
 */
#include <filesystem>
#include <iterator>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "vantrel/io/FileCopy.h"

namespace {

using Vantrel::FS::CopyFileWithProgress;
using Vantrel::FS::CopyHandle;
using Vantrel::FS::kCopyChunkBytes;
using VantrelTest::TempDir;
namespace fs = std::filesystem;

// Cancel from another thread while the copy runs: the copy either finishes
// whole or fails with nothing at the destination and nothing left beside it,
// never anything between.
TEST(FileCopyRaceTest, CancelFromAnotherThreadWhileCopying) {
  TempDir dir;
  const std::string data(4 * kCopyChunkBytes, 'v');
  const auto source = dir.write("source", data);
  const auto destination = dir / "copy";
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::promise<std::shared_ptr<CopyHandle>> started;
    auto handle_future = started.get_future();
    std::thread canceller([&] { handle_future.get()->Cancel(); });
    std::shared_ptr<CopyHandle> handle;
    bool published = false;
    bool finished = false;
    try {
      CopyFileWithProgress(destination.string(), source.string(),
                           [&](uint64_t, uint64_t) {
                             // A promise takes one value and a second set_value would throw, while
                             // the callback can run several times in a copy. The handle must
                             // already be filled in at the first report.
                             if (!published) started.set_value(handle);
                             published = true;
                           },
                           handle);
      finished = true;
    } catch (const std::runtime_error&) {
    }
    canceller.join();
    if (finished) {
      EXPECT_EQ(TempDir::read(destination), data);
    } else {
      EXPECT_FALSE(fs::exists(destination));
    }
    // The source alone makes 1 entry, source and whole copy make 2; a leftover temporary file
    // would raise either number.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), finished ? 2 : 1);
    fs::remove(destination);
  }
}

}  // namespace
