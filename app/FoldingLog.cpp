/*
 * Folds repeated toolkit messages before they reach the log. The installed handler turns a Qt
 * message into text and posts it to one process-wide FoldingLog, which looks it up among the
 * recent ones and either counts it or queues lines for the sink. Lines are gathered under the lock
 * and written after its release, so a sink that itself causes a message does not deadlock. Fatal
 * messages skip the folding and are written at once.
 */
#include "app/FoldingLog.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

FoldingLog::FoldingLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void FoldingLog::post(QtMsgType type, const std::string& text) {
  // Clipped before the lookup, since the stored texts are clipped too and a long message would
  // otherwise never match its earlier copy.
  std::string kept = Log::clip(text, kMostBytes);
  const auto now = clock_();
  Lines lines;
  {
    MutexLock lock(mutex_);
    const auto seen =
        std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) { return r.type == type && r.text == kept; });
    if (seen != recent_.end()) {
      ++seen->repeats;
      // No timer drives this: with a line at 0 s and repeats at 10, 59 and 61 s, the last one
      // writes "repeated 3 more times".
      if (now - seen->written >= kCountEvery) takeCount(*seen, now, lines);
      // Moves the message to the back, which keeps the front entry the one to drop.
      std::rotate(seen, seen + 1, recent_.end());
    } else {
      // The counts first, so that the log reads in the order things came.
      for (Recent& r : recent_) takeCount(r, now, lines);
      // Its count was taken just above, so dropping the entry loses nothing.
      if (recent_.size() == kRecent) recent_.erase(recent_.begin());
      lines.emplace_back(type, kept);
      recent_.push_back({type, std::move(kept), 0, now});
    }
  }
  write(lines);
}

void FoldingLog::flush() {
  Lines lines;
  {
    MutexLock lock(mutex_);
    const auto now = clock_();
    for (Recent& r : recent_) takeCount(r, now, lines);
  }
  write(lines);
}

void FoldingLog::takeCount(Recent& recent, std::chrono::steady_clock::time_point now, Lines& lines) {
  if (recent.repeats == 0) return;
  lines.emplace_back(recent.type, recent.text + " (repeated " + std::to_string(recent.repeats) +
                                      (recent.repeats == 1 ? " more time)" : " more times)"));
  recent.repeats = 0;
  recent.written = now;
}

void FoldingLog::write(const Lines& lines) {
  for (const auto& [type, line] : lines) sink_(type, line);
}

namespace {

inline constexpr std::string_view kCategory = "Qt";

Log::Level levelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return Log::Debug;
    case QtInfoMsg: return Log::Info;
    case QtWarningMsg: return Log::Warn;
    case QtCriticalMsg: return Log::Error;
    case QtFatalMsg: return Log::Fatal;
  }
  return Log::Warn;
}

void toLog(QtMsgType type, const std::string& line) {
  if (Log::current_system()) {
    Log::log_message(levelOf(type), kCategory, line);
  } else {
    std::fprintf(stderr, "vantrel: %s\n", line.c_str());
  }
}

// Never destroyed: a message from another thread may come at any time.
FoldingLog& toolkitLog() {
  static FoldingLog* const log = new FoldingLog(&toLog);
  return *log;
}

QtMessageHandler previousHandler = nullptr;  // main thread

void toolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::string text(kCategory);
  if (context.category && std::strcmp(context.category, "default") != 0) text.append(" ").append(context.category);
  text.append(": ").append(message.toStdString());
  if (type != QtFatalMsg) {
    toolkitLog().post(type, text);
    return;
  }
  // The held counts go out while the log is still up, ahead of the fatal line.
  toolkitLog().flush();
  std::fprintf(stderr, "vantrel: %s\n", text.c_str());
  Log::log_message(Log::Fatal, kCategory, text);
  Log::shutdown_logging();
}

}  // namespace

void logToolkitMessages() {
  toolkitLog();
  previousHandler = qInstallMessageHandler(&toolkitMessage);
}

void stopLoggingToolkitMessages() {
  // The handler is given back first, so that later messages do not leave new counts behind after
  // the flush.
  qInstallMessageHandler(previousHandler);
  toolkitLog().flush();
}

}  // namespace Vantrel
