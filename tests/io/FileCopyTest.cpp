#include "vantrel/io/FileCopy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using Vantrel::FS::CopyFileWithProgress;
using Vantrel::FS::CopyHandle;
using Vantrel::FS::kCopyChunkBytes;
using VantrelTest::TempDir;
namespace fs = std::filesystem;
using Call = std::pair<uint64_t, uint64_t>;

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  return bytes;
}

std::string copy_failure(const fs::path& source, const fs::path& destination, int error) {
  return "Copy file from " + source.string() + " to " + destination.string() +
         " resulted with code: -1 errno: " + std::to_string(error);
}

TEST(FileCopyTest, CopiesWithProgressAfterEachPieceAndAtTheEnd) {
  TempDir dir;
  const uint64_t size = 2 * kCopyChunkBytes + kCopyChunkBytes / 2;
  const auto source = dir.write("source", pattern(size));
  const auto destination = dir.write("destination", pattern(3 * kCopyChunkBytes));  // replaced
  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  CopyFileWithProgress(destination.string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  EXPECT_EQ(TempDir::read(destination), pattern(size));
  EXPECT_EQ(calls, (std::vector<Call>{{kCopyChunkBytes, size}, {2 * kCopyChunkBytes, size}, {size, size}, {size, size}}));
  ASSERT_NE(handle, nullptr);
  handle->Cancel();  // after the end: no effect
  EXPECT_EQ(TempDir::read(destination), pattern(size));
}

// Between file systems the kernel's in-kernel copy is refused and the copy
// reads and writes by itself.
TEST(FileCopyTest, CopiesAcrossFileSystems) {
  std::string shm_template = "/dev/shm/vantrel-copy-XXXXXX";
  const int fd = ::mkstemp(shm_template.data());
  if (fd < 0) GTEST_SKIP() << "no /dev/shm to copy from";
  ::close(fd);
  const fs::path source = shm_template;
  TempDir dir;
  const uint64_t size = kCopyChunkBytes + 17;
  {
    std::ofstream out(source, std::ios::binary);
    out << pattern(size);
  }
  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  CopyFileWithProgress((dir / "copy").string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  fs::remove(source);
  EXPECT_EQ(TempDir::read(dir / "copy"), pattern(size));
  EXPECT_EQ(calls, (std::vector<Call>{{kCopyChunkBytes, size}, {size, size}, {size, size}}));
}

TEST(FileCopyTest, EmptyFileReportsZeroOfZeroOnce) {
  TempDir dir;
  const auto source = dir.write("source", "");
  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  CopyFileWithProgress((dir / "copy").string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  EXPECT_EQ(calls, (std::vector<Call>{{0, 0}}));
  EXPECT_TRUE(fs::is_regular_file(dir / "copy"));
  // Without a callback, too.
  CopyFileWithProgress((dir / "copy2").string(), source.string(), nullptr, handle);
  EXPECT_TRUE(fs::is_regular_file(dir / "copy2"));
}

TEST(FileCopyTest, CancelFromTheProgressCallbackRemovesThePartialCopy) {
  TempDir dir;
  const auto source = dir.write("source", pattern(3 * kCopyChunkBytes));
  const auto destination = dir / "destination";
  struct Case {
    const char* name;
    uint64_t cancel_at;  // bytes copied when the callback cancels
  };
  for (const Case& c : {Case{"first piece", kCopyChunkBytes}, Case{"last piece", 3 * kCopyChunkBytes}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<CopyHandle> handle;
    int calls = 0;
    try {
      CopyFileWithProgress(destination.string(), source.string(),
                           [&](uint64_t copied, uint64_t) {
                             ++calls;
                             if (copied == c.cancel_at) handle->Cancel();
                           },
                           handle);
      ADD_FAILURE() << "cancelled copy succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), copy_failure(source, destination, ECANCELED));
    }
    EXPECT_EQ(static_cast<uint64_t>(calls), c.cancel_at / kCopyChunkBytes);
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(TempDir::read(source), pattern(3 * kCopyChunkBytes));
}

TEST(FileCopyTest, ThrowingCallbackRemovesThePartialCopyAndPassesOn) {
  TempDir dir;
  const auto source = dir.write("source", pattern(2 * kCopyChunkBytes));
  std::shared_ptr<CopyHandle> handle;
  EXPECT_THROW(CopyFileWithProgress((dir / "copy").string(), source.string(),
                                    [](uint64_t, uint64_t) { throw std::length_error("stop"); }, handle),
               std::length_error);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(FileCopyTest, FailuresLeaveOthersFilesAlone) {
  TempDir dir;
  const auto source = dir.write("source", "data");
  std::shared_ptr<CopyHandle> handle;

  // A missing source: the handle is untouched.
  const auto missing = dir / "missing";
  try {
    CopyFileWithProgress((dir / "copy").string(), missing.string(), nullptr, handle);
    ADD_FAILURE() << "copy of a missing source succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not determine size of " + missing.string());
  }
  EXPECT_EQ(handle, nullptr);

  struct Case {
    const char* name;
    fs::path destination;
    int error;
  };
  const Case cases[] = {
      {"missing folder", dir / "no-folder" / "copy", ENOENT},
      {"the source itself", source, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CopyFileWithProgress(c.destination.string(), source.string(), nullptr, handle);
      ADD_FAILURE() << "copy succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), copy_failure(source, c.destination, c.error));
    }
    EXPECT_NE(handle, nullptr);
  }
  EXPECT_EQ(TempDir::read(source), "data");
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

}  // namespace
