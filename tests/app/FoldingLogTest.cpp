// The toolkit's messages in the application's log (FoldingLog): a message
// seen lately is counted, not written again, and its count is written as one
// line when a message not seen lately comes, once a minute while it goes on,
// or at flush; the installed handler takes what Qt's picture decoder prints
// into the real log, nothing to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <chrono>
#include <string>
#include <vector>

#include "app/FoldingLog.h"
#include "tests/support/BlackPng.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel;
using namespace std::chrono_literals;

const char* nameOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
  }
  return "?";
}

TEST(FoldingLogTest, RepeatsBecomeOneLineWithTheirCount) {
  // Posted `times` times, `later` after the step before.
  struct Step {
    std::string text;
    int times = 1;
    QtMsgType type = QtWarningMsg;
    std::chrono::seconds later{0};
  };
  const std::string longText(5000, 'x');
  const std::string clipped = std::string(1024, 'x') + "...(5000 bytes)";
  std::vector<Step> nine;
  for (char c = 'A'; c <= 'I'; ++c) nine.push_back({std::string(1, c)});
  nine.push_back({"A"});
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool flushed;
    std::vector<std::string> lines;
  } cases[] = {
      {"a flood of one warning, told at flush",
       {{"libpng warning: tRNS: duplicate", 100'000}},
       true,
       {"warning: libpng warning: tRNS: duplicate",
        "warning: libpng warning: tRNS: duplicate (repeated 99999 more times)"}},
      {"a flood, then another message",
       {{"A", 5}, {"B"}},
       false,
       {"warning: A", "warning: A (repeated 4 more times)", "warning: B"}},
      {"distinct messages", {{"A"}, {"B"}, {"C"}}, true, {"warning: A", "warning: B", "warning: C"}},
      {"two messages in turn",
       {{"A"}, {"B"}, {"A"}, {"B"}, {"A"}},
       true,
       {"warning: A", "warning: B", "warning: B (repeated 1 more time)", "warning: A (repeated 2 more times)"}},
      {"one text at two levels",
       {{"A", 2, QtInfoMsg}, {"A", 1}},
       false,
       {"info: A", "info: A (repeated 1 more time)", "warning: A"}},
      {"more distinct messages than are held, then the first again",
       nine,
       true,
       {"warning: A", "warning: B", "warning: C", "warning: D", "warning: E", "warning: F", "warning: G", "warning: H",
        "warning: I", "warning: A"}},
      {"a flood going on past a minute",
       {{"A", 10}, {"A", 10, QtWarningMsg, 59s}, {"A", 10, QtWarningMsg, 1s}},
       true,
       {"warning: A", "warning: A (repeated 20 more times)", "warning: A (repeated 9 more times)"}},
      {"a long message, clipped",
       {{longText, 2}},
       true,
       {"warning: " + clipped, "warning: " + clipped + " (repeated 1 more time)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    auto now = std::chrono::steady_clock::time_point();
    FoldingLog log([&](QtMsgType type, const std::string& line) { lines.push_back(nameOf(type) + (": " + line)); },
                   [&] { return now; });
    for (const Step& step : c.steps) {
      now += step.later;
      for (int i = 0; i < step.times; ++i) log.post(step.type, step.text);
    }
    if (c.flushed) log.flush();
    EXPECT_EQ(lines, c.lines);
  }
}

// Standard error into a file of `dir` while it lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(const VantrelTest::TempDir& dir) : path_(dir / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardErrorTo() { restore(); }
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return VantrelTest::TempDir::read(path_);
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// A picture stuffed with transparency chunks, decoded by Qt with nothing
// between: its decoder warns about each one after the first.
TEST(FoldingLogTest, TheDecodersFloodIsOneLineOfTheLogWithItsCount) {
  VantrelTest::testApplication();
  const std::string png = VantrelTest::stuffed_png(VantrelTest::png_chunk("tRNS", "\x80"), 1000);
  VantrelTest::TempDir dir;
  VantrelTest::LogCapture capture;
  StandardErrorTo err(dir);
  logToolkitMessages();
  QByteArray bytes = QByteArray::fromRawData(png.data(), qsizetype(png.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_FALSE(QImageReader(&buffer, "png").read().isNull());
  qWarning("decoded");
  stopLoggingToolkitMessages();
  EXPECT_EQ(err.restore(), "");
  std::vector<std::string> lines;
  for (const auto& line : capture.finish()) lines.push_back(line.level + " " + line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO Qt qt.gui.imageio: libpng warning: tRNS: duplicate",
                       "INFO Qt qt.gui.imageio: libpng warning: tRNS: duplicate (repeated 998 more times)",
                       "WARN Qt: decoded",
                   }));
}

}  // namespace
