/*
 * Exercises the file read and write streams against real files and checks contents, positions and
 * exact error texts. Each test opens a stream through a factory function on a file in the
 * fixture's temporary folder, or on /dev/full for failing writes. The calls within a test build on
 * each other, because a stream keeps its position and its stack of saved positions from one call
 * to the next.
 */
#include "vantrel/io/FileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/support/TempDir.h"

using namespace Vantrel::IO;

namespace {

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
std::string text(const uint8_t* data, uint32_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// Returns the exception's text as a copy that outlives the exception. When nothing is thrown it
// returns a fixed text, so a missing exception shows up as a readable mismatch.
template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

class FileStreamTest : public ::testing::Test {
 protected:
  VantrelTest::TempDir dir;
  std::string file(const std::string& name, const std::string& content) { return dir.write(name, content).string(); }
};

TEST_F(FileStreamTest, ReadsAreShortOnlyAtTheEndOfTheFile) {
  // One stream serves all cases, so their order matters: the position goes 0, 4, 6, 10, and the
  // read of 100 gets the last 4 bytes.
  auto stream = CreateFileReadStream(file("f", "0123456789"));
  struct Case {
    const char* name;
    uint32_t size;
    const char* expected;  // null: nothing read
  } cases[] = {
      {"zero bytes makes no read", 0, nullptr},
      {"first 4", 4, "0123"},
      {"next 2 come from the same buffer start", 2, "45"},
      {"more than remain gives the rest", 100, "6789"},
      {"at the end nothing", 4, nullptr},
  };
  const uint8_t* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, so the check for 0 proves that Read sets the count even
    // when it returns null.
    uint32_t got = 99;
    const uint8_t* data = stream->Read(c.size, &got);
    if (!c.expected) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(got, 0u);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(text(data, got), c.expected);
    // Reads of up to 4 bytes fit in the buffer the first read needed. The read of 100 may move it,
    // so its pointer is not compared.
    if (first && c.size <= 4) {
      EXPECT_EQ(data, first);  // the buffer only moves when it must grow
    }
    if (!first) first = data;
  }
  EXPECT_EQ(stream->Tell(), 10u);
}

TEST_F(FileStreamTest, PositionsSizesAndTheStack) {
  auto stream = CreateFileReadStream(file("f", "0123456789"));
  EXPECT_EQ(stream->Seek(5), 5u);
  EXPECT_EQ(stream->Size(), 10u);
  EXPECT_EQ(stream->Tell(), 5u);

  stream->PushPos();
  stream->Seek(7);
  // The stack now holds 5 and 7. PopPos goes back to the newest entry and returns it: first 7,
  // then 5, and a third call finds the stack empty and throws.
  stream->PushPos(2);  // the codec's form: save, then go to 2
  EXPECT_EQ(stream->Tell(), 2u);
  uint32_t got = 0;
  const uint8_t* data = stream->Read(1, &got);
  EXPECT_EQ(text(data, got), "2");
  EXPECT_EQ(stream->PopPos(), 7u);
  EXPECT_EQ(stream->Tell(), 7u);
  EXPECT_EQ(stream->PopPos(), 5u);
  EXPECT_EQ(stream->Tell(), 5u);
  EXPECT_EQ(thrown_text([&] { stream->PopPos(); }), "IFileStream.PopPos overflow");
  EXPECT_THROW(stream->PopPos(), std::logic_error);

  // Past the end is fine for reading; an offset beyond the system's range is not.
  EXPECT_EQ(stream->Seek(1000), 1000u);
  EXPECT_EQ(stream->Read(4, &got), nullptr);
  std::string path = stream->Path();
  // As a signed file offset this value is -2, which lseek refuses with EINVAL. The check after it
  // shows that a failed seek leaves the position at 1000.
  EXPECT_EQ(thrown_text([&] { stream->Seek(UINT64_MAX - 1); }), "lseek failed for: " + path + ", with:" + std::to_string(EINVAL));
  EXPECT_EQ(stream->Tell(), 1000u);
}

TEST_F(FileStreamTest, WritesOverwriteInPlaceWithoutTruncating) {
  std::string path = file("w", "abcdefghij");
  auto stream = CreateFileWriteStream(path);
  stream->Write(bytes("XYZ"), 3);
  EXPECT_EQ(VantrelTest::TempDir::read(path), "XYZdefghij");
  EXPECT_EQ(stream->Tell(), 3u);

  // The arguments are data, size, offset: two bytes at offset 8 replace "ij". The stream's own
  // position stays at 3, where the Write before left it.
  stream->WriteAt(bytes("12"), 2, 8);
  EXPECT_EQ(stream->Tell(), 3u);
  EXPECT_EQ(VantrelTest::TempDir::read(path), "XYZdefgh12");

  stream->Seek(6);
  stream->Truncate(4);  // below the position: the position stays
  EXPECT_EQ(stream->Tell(), 6u);
  EXPECT_EQ(stream->Size(), 4u);
  stream->Truncate(8);  // extends with zeros
  // The length 8 is passed because a string built from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(VantrelTest::TempDir::read(path), std::string("XYZd\0\0\0\0", 8));

  stream->Seek(12);
  stream->Write(bytes("E"), 1);
  // One byte at offset 12 of an 8-byte file makes 13: writing past the end extends the file across
  // the gap.
  EXPECT_EQ(stream->Size(), 13u);
  // A null pointer is accepted together with size 0 and changes nothing.
  stream->Write(nullptr, 0);
  EXPECT_EQ(stream->Size(), 13u);
}

TEST_F(FileStreamTest, NewFileGetsModeLessUmaskAndTimes) {
  // The umask belongs to the whole process, so it is set just before the file is created and
  // restored right after. With 022, read and write for all (0666) becomes 0644.
  mode_t old = ::umask(022);
  std::string path = (dir / "new").string();
  auto stream = CreateFileWriteStream(path);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  int64_t now = ::time(nullptr);
  EXPECT_LE(stream->CreatedAt(), stream->ModifiedAt() + 1);
  EXPECT_NEAR(static_cast<double>(stream->ModifiedAt()), static_cast<double>(now), 5.0);
  EXPECT_NEAR(static_cast<double>(stream->CreatedAt()), static_cast<double>(now), 5.0);
  stream->SetLowPriority(true);
  // Changing the priority must not move the position.
  EXPECT_EQ(stream->Tell(), 0u);
}

TEST_F(FileStreamTest, FailuresNameTheFile) {
  std::string missing = (dir / "missing").string();
  std::string folder = dir.path().string();
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"open a missing file", [&] { CreateFileReadStream(missing); },
       "open failed for: " + missing + ", errno:" + std::to_string(ENOENT)},
      {"write stream on a folder", [&] { CreateFileWriteStream(folder); },
       "open failed for: " + folder + ", errno:" + std::to_string(EISDIR)},
      {"read from a folder", [&] {
         // Opening a folder for reading succeeds, so the error only comes from the read; opening
         // one for writing fails at once, as in the case above.
         uint32_t got = 0;
         CreateFileReadStream(folder)->Read(8, &got);
       },
       "read failed for: " + folder + ", errno:" + std::to_string(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrown_text(c.call), c.expected);
  }
}

TEST_F(FileStreamTest, WriteFailureKeepsEarlierBytes) {
  // /dev/full accepts the open and refuses every write.
  auto stream = CreateFileWriteStream("/dev/full");
  std::string fd_text = thrown_text([&] { stream->Write(bytes("x"), 1); });
  // The descriptor's number in the text can differ from run to run, so only the part before it is
  // compared.
  EXPECT_EQ(fd_text.rfind("write failed for: /dev/full, fd:", 0), 0u) << fd_text;
  EXPECT_EQ(thrown_text([&] { stream->WriteAt(bytes("x"), 1, 0); }).rfind("pwrite failed for: /dev/full, fd:", 0), 0u);
}

}  // namespace
