/*
 * Checks CopyFileWithProgress on real files: the bytes, the progress reports, the error texts and
 * what is left in the folder afterwards. Small helpers build known contents, turn a failed copy's
 * message back into its errno and list a folder, and the tests combine them. The callbacks that
 * cancel rely on the copy filling in the shared handle before its first report. The signal test
 * swaps a handler of the whole process and puts it back at its end.
 */
#include "vantrel/io/FileCopy.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// Gives the same bytes for the same size, so a test can call it again for the expected contents
// instead of keeping them. The values start 0, 16, 32, 49 (3 * 131 = 393, shifted right by 3) and
// repeat every 2048 bytes; a shorter pattern is the beginning of a longer one.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  return bytes;
}

// Spells out the whole message, so tests can compare it exactly. It names the source first,
// although CopyFileWithProgress takes the destination first.
std::string copy_failure(const fs::path& source, const fs::path& destination, int error) {
  return "Copy file from " + source.string() + " to " + destination.string() +
         " resulted with code: -1 errno: " + std::to_string(error);
}

// The names in a folder: a copy leaves nothing of its own behind.
std::set<std::string> names_in(const fs::path& folder) {
  // A directory iterator promises no order; a set makes two listings comparable with ==.
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

// The errno of a failed copy's message, or 0 when the copy succeeded. The
// progress callback may cancel through the handle it is given.
int copy_error(const fs::path& destination, const fs::path& source,
               const std::function<void(uint64_t copied, CopyHandle& handle)>& progress) {
  std::shared_ptr<CopyHandle> handle;
  try {
    CopyFileWithProgress(destination.string(), source.string(),
                         [&](uint64_t copied, uint64_t) {
                           // An empty function is allowed here: the signal test passes nullptr and
                           // only wants the result.
                           if (progress) progress(copied, *handle);
                         },
                         handle);
    return 0;
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // Building the message with error 0 and dropping that last digit leaves everything up to
    // "errno: ". What follows in the real text is the number: with "errno: 22" the function
    // returns 22. A runtime_error with any other wording fails the check on the prefix.
    std::string prefix = copy_failure(source, destination, 0);
    prefix.pop_back();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return std::atoi(text.c_str() + prefix.size());
  }
}

// Whether two files hold the same bytes (read in pieces: they may be large).
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> x(kCopyChunkBytes);
  std::vector<char> y(kCopyChunkBytes);
  // A read that meets the end of the file comes back short and sets both eof and fail, which ends
  // the loop after its bytes were compared. When the size is an exact multiple of the buffer, one
  // more round reads 0 bytes from both.
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  // A file that could not be opened never enters the loop and has no eof set, so it counts as
  // different, not as empty. Two empty files are equal.
  return !left && !right && left.eof() && right.eof();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link would report its own mode and not its
  // target's. The mask drops the file type and keeps the set-id and sticky bits with the
  // permissions.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileCopyTest, CopiesWithProgressAfterEachPieceAndAtTheEnd) {
  TempDir dir;
  const uint64_t size = 2 * kCopyChunkBytes + kCopyChunkBytes / 2;
  const auto source = dir.write("source", pattern(size));
  // The old file is longer than the source (3 pieces against 2.5), so a copy that left its tail in
  // place would show in the comparison.
  const auto destination = dir.write("destination", pattern(3 * kCopyChunkBytes));  // replaced
  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  CopyFileWithProgress(destination.string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  EXPECT_EQ(TempDir::read(destination), pattern(size));
  // Two and a half pieces give three reports, the last cut to the size, and then one closing
  // report that repeats the total. That makes four calls.
  EXPECT_EQ(calls, (std::vector<Call>{{kCopyChunkBytes, size}, {2 * kCopyChunkBytes, size}, {size, size}, {size, size}}));
  ASSERT_NE(handle, nullptr);
  handle->Cancel();  // after the end: no effect
  EXPECT_EQ(TempDir::read(destination), pattern(size));
}

// Between file systems the kernel's in-kernel copy is refused and the copy
// reads and writes by itself.
TEST(FileCopyTest, CopiesAcrossFileSystems) {
  std::string shm_template = "/dev/shm/vantrel-copy-XXXXXX";
  // mkstemp replaces the X's in the string itself, so shm_template holds the real path afterwards.
  // Only the name is needed, so the descriptor is closed at once.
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
  // The source lies outside the temporary folder, so the test has to remove it itself. It does so
  // before the checks, which work from the copy and the recorded calls.
  fs::remove(source);
  EXPECT_EQ(TempDir::read(dir / "copy"), pattern(size));
  // A full piece, the remaining 17 bytes, then the closing report: the same sequence as for a copy
  // within one file system.
  EXPECT_EQ(calls, (std::vector<Call>{{kCopyChunkBytes, size}, {size, size}, {size, size}}));
}

TEST(FileCopyTest, EmptyFileReportsZeroOfZeroOnce) {
  TempDir dir;
  const auto source = dir.write("source", "");
  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  CopyFileWithProgress((dir / "copy").string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  // There are no pieces to report, so only the closing call is left, with nothing copied out of
  // nothing.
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
  // Cancelling at the last piece matters because all bytes are already copied then: the copy must
  // still fail and not put the file in place.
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
    // One report per piece up to the cancel: 1 call for the first case, 3 for the second. A fourth
    // call would mean the closing report was made for a cancelled copy.
    EXPECT_EQ(static_cast<uint64_t>(calls), c.cancel_at / kCopyChunkBytes);
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(TempDir::read(source), pattern(3 * kCopyChunkBytes));
}

TEST(FileCopyTest, ThrowingCallbackRemovesThePartialCopyAndPassesOn) {
  TempDir dir;
  const auto source = dir.write("source", pattern(2 * kCopyChunkBytes));
  std::shared_ptr<CopyHandle> handle;
  // length_error is a logic_error, not one of the runtime_errors the copy throws for its own
  // failures. Seeing it here shows the callback's exception came through unchanged.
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
  // The size is asked for before a handle is given out, so a caller must be ready for a null
  // handle after this failure.
  EXPECT_EQ(handle, nullptr);

  struct Case {
    const char* name;
    fs::path destination;
    int error;
  };
  fs::create_directory(dir / "folder");
  // The link is the same file under another name, so comparing the two paths as text would not
  // reveal that source and destination are one.
  fs::create_hard_link(source, dir / "source-link");
  const Case cases[] = {
      {"missing folder", dir / "no-folder" / "copy", ENOENT},
      {"the source itself", source, EINVAL},
      {"a hard link of the source", dir / "source-link", EINVAL},
      {"a folder", dir / "folder", EISDIR},
      {"a device", "/dev/null", ENOTSUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CopyFileWithProgress(c.destination.string(), source.string(), nullptr, handle);
      ADD_FAILURE() << "copy succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), copy_failure(source, c.destination, c.error));
    }
    // The handle was still null after the missing source, so the first case shows that a copy
    // which fails later than that has already given its handle out.
    EXPECT_NE(handle, nullptr);
  }
  EXPECT_EQ(TempDir::read(source), "data");
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // These are the three entries the test made itself; a temporary file left by one of the failed
  // copies would be a fourth.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "source", "source-link"}));
}

// Whatever sits at the destination (a symbolic link or a hard link to a file
// of someone else's, a plain file) is replaced by one rename only when the
// copy is whole; the file a link leads to is never written, and a copy that
// fails leaves the destination exactly as it was.
TEST(FileCopyTest, DestinationIsReplacedOnlyWhenTheCopyIsWhole) {
  enum class Kind { SymbolicLink, HardLink, File };
  struct Case {
    const char* name;
    Kind kind;
    bool fails;  // cancelled after the first piece
  };
  const Case cases[] = {
      {"symbolic link, whole copy", Kind::SymbolicLink, false},
      {"symbolic link, failed copy", Kind::SymbolicLink, true},
      {"hard link, whole copy", Kind::HardLink, false},
      {"hard link, failed copy", Kind::HardLink, true},
      {"file, whole copy", Kind::File, false},
      {"file, failed copy", Kind::File, true},
  };
  const std::string data = pattern(2 * kCopyChunkBytes + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir.write("source", data);
    const auto victim = dir.write("victim", "not yours");
    const auto destination = dir / "destination";
    switch (c.kind) {
      case Kind::SymbolicLink: fs::create_symlink(victim, destination); break;
      case Kind::HardLink: fs::create_hard_link(victim, destination); break;
      case Kind::File: dir.write("destination", "old copy"); break;
    }
    // fs::permissions follows a symbolic link, so for that kind the victim is named outright. For
    // a hard link the call changes the victim too, because both names share one file.
    fs::permissions(c.kind == Kind::SymbolicLink ? victim : destination, fs::perms(0640));
    // Taken when source, victim and destination exist. The same three names must remain after
    // success and after failure, as a replaced destination keeps its name.
    const std::set<std::string> names = names_in(dir.path());

    const int error = copy_error(destination, source, [&](uint64_t, CopyHandle& handle) {
      // Later reports would cancel again, but the first cancel already ends the copy.
      if (c.fails) handle.Cancel();
    });
    EXPECT_EQ(error, c.fails ? ECANCELED : 0);
    EXPECT_EQ(TempDir::read(victim), "not yours");
    EXPECT_EQ(names_in(dir.path()), names) << "nothing left beside the destination";
    if (c.fails) {
      // Reading goes through either kind of link to the victim's contents, so only the plain file
      // shows its own old text.
      EXPECT_EQ(TempDir::read(destination), c.kind == Kind::File ? "old copy" : "not yours");
      EXPECT_EQ(fs::is_symlink(destination), c.kind == Kind::SymbolicLink);
    } else {
      EXPECT_EQ(TempDir::read(destination), data);
      EXPECT_FALSE(fs::is_symlink(destination));
      // A count of 1 shows the destination is a new file of its own. Writing into the old one
      // would leave the count at 2 for a hard link, and would change the victim.
      EXPECT_EQ(fs::hard_link_count(destination), 1u);
      // An existing file's permission bits carry over; a link's do not.
      if (c.kind != Kind::SymbolicLink) {
        EXPECT_EQ(mode_of(destination), 0640u);
      }
    }
  }
}

// A source whose data has no end (a FIFO waits for a writer for ever where
// Cancel cannot reach it; /dev/zero never ends) is refused before any data
// moves, and nothing is created.
TEST(FileCopyTest, OnlyRegularFilesAreCopied) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path source;
    int error;
  };
  const Case cases[] = {
      {"FIFO", fifo, ENOTSUP},
      {"endless device", "/dev/zero", ENOTSUP},
      {"folder", dir / "folder", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto destination = dir / "copy";
    // Written by the callback on the copying thread and read by the test thread, hence atomic.
    std::atomic<uint64_t> moved{0};
    // The copy runs on another thread so that the test can notice a copy that hangs and report it,
    // instead of hanging too.
    auto copy = std::async(std::launch::async, [&] {
      return copy_error(destination, c.source, [&](uint64_t copied, CopyHandle& handle) {
        moved = copied;
        // Puts a bound on the endless device: should data move after all, the copy stops after
        // about four pieces and the check on moved fails.
        if (copied >= 4 * kCopyChunkBytes) handle.Cancel();
      });
    });
    if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the copy blocks";
      // Let a reader stuck in open() go: a writer comes and leaves.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // The non-blocking open fails when nobody is opening the FIFO for reading, so the descriptor
      // is checked. Closing it gives a waiting reader the end of the data, which lets copy.get()
      // below return.
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(copy.get(), c.error);
    EXPECT_EQ(moved.load(), 0u);
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fifo", "folder"}));
}

// Holes are skipped, not written: a sparse file stays sparse, and reads back
// the same, the hole at its end included.
TEST(FileCopyTest, HolesStayHoles) {
  TempDir dir;
  const auto source = dir / "sparse";
  // The layout is one piece and 3 bytes of data at the start, 4096 bytes shortly after the middle,
  // and holes for the rest. Neither stretch of data starts and ends on a piece boundary, so data
  // and holes meet inside pieces.
  const uint64_t size = 64 * kCopyChunkBytes;
  const std::string head = pattern(kCopyChunkBytes + 3);
  const std::string middle = pattern(4096);
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 32 * kCopyChunkBytes + 100),
              static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // a hole at the end
    ::close(fd);
  }
  struct stat source_stat {};
  ASSERT_EQ(::stat(source.c_str(), &source_stat), 0);
  // st_blocks counts units of 512 bytes, whatever block size the file system uses.
  const uint64_t source_disk = static_cast<uint64_t>(source_stat.st_blocks) * 512;
  // With holes kept, the source takes little more than one piece on disk out of 64. If it takes
  // half its size or more, the holes were filled in and a copy has nothing to preserve.
  if (source_disk >= size / 2) GTEST_SKIP() << "this file system keeps no holes";

  std::vector<Call> calls;
  std::shared_ptr<CopyHandle> handle;
  const auto destination = dir / "copy";
  CopyFileWithProgress(destination.string(), source.string(),
                       [&](uint64_t copied, uint64_t total) { calls.emplace_back(copied, total); }, handle);
  struct stat copy_stat {};
  ASSERT_EQ(::stat(destination.c_str(), &copy_stat), 0);
  EXPECT_EQ(static_cast<uint64_t>(copy_stat.st_size), size);
  // One extra piece is allowed, since the file system may lay out the copy's blocks a little
  // differently. Writing the holes out would exceed this by far.
  EXPECT_LE(static_cast<uint64_t>(copy_stat.st_blocks) * 512, source_disk + kCopyChunkBytes);
  EXPECT_TRUE(same_bytes(destination, source));
  ASSERT_FALSE(calls.empty());
  // Progress ends at the full size though most of it was never written; the number and size of the
  // reports in between are left open.
  EXPECT_EQ(calls.back(), (Call{size, size}));
  for (const Call& call : calls) EXPECT_LE(call.first, size);
}

// A signal that interrupts the in-kernel copy is no failure: the copy goes on.
TEST(FileCopyTest, SignalsDoNotFailTheCopy) {
  struct sigaction quiet {};
  // The handler does nothing but must exist: by default SIGUSR1 ends the process, and an ignored
  // signal would not interrupt a system call.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);

  TempDir dir;
  const std::string data = pattern(16 * kCopyChunkBytes);
  const auto source = dir.write("source", data);
  // The copies below run on this very thread, so the signals have to be sent to it by name; one
  // sent to the process could go to any thread.
  const pthread_t copying = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done.load()) ::pthread_kill(copying, SIGUSR1);
  });
  // Failures are counted, not asserted, inside the loop: returning early would destroy a thread
  // that is still joinable, which ends the program.
  int failures = 0;
  for (int round = 0; round < 40 && failures == 0; ++round) {
    if (copy_error(dir / "copy", source, nullptr) != 0) ++failures;
  }
  done = true;
  // The signaller must be gone before the previous handler returns, or a late SIGUSR1 could meet
  // the default action and kill the test process.
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(same_bytes(dir / "copy", source));
}

}  // namespace
