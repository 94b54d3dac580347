#pragma once
// What moves a file's bytes between this machine and the platform. The SDK
// stand-in queues transfers and drives one engine job per running transfer; a
// later engine can speak to the real agent instead of copying locally.
//
// Every callback runs on the main thread, after the call that started the job
// returned. A job ends with exactly one `finished` call, unless cancelled
// (then none). Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel::Platform {

namespace folderwalk {
class Fd;
}

// What a job copies: `path` as the user chose it (a link there followed), or,
// with `folder` given, the file `path` names directly in `folder` (the
// server's): that is opened from the folder's descriptor, the folder only as
// one of the caller's own (see FolderWalk.h) and the file never through a
// link and only as a regular file ("The file is not on the server."
// otherwise). With `opened` given too, the file the caller opened there
// already is what is read, never opened again.
struct TransferSource {
  // Not explicit: most sources are a path the user chose.
  TransferSource(std::string chosen) : path(std::move(chosen)) {}
  TransferSource(std::string in, std::string name, std::shared_ptr<const folderwalk::Fd> file = nullptr)
      : path(std::move(name)), folder(std::move(in)), opened(std::move(file)) {}
  std::string path;
  std::string folder;
  std::shared_ptr<const folderwalk::Fd> opened;
};

// Where a job writes: `path`, at or below `folder`. `folder` is the caller's
// own (the server folder, the downloads folder): it is made where missing and
// opened only as a folder of the caller's (see FolderWalk.h); one that is not
// fails the job, naming it and why, and one that cannot be written fails it
// with "<folder> cannot be written.". Every folder below it is reached one
// level at a time from its descriptor, never through a link: a link anywhere
// on the way fails the job, and nothing is made, written or renamed outside
// `folder`. The folders a failed or cancelled job made are taken away from
// the descriptors they were made from.
struct TransferDestination {
  std::string folder;
  std::string path;
  // A file already where a copy goes stays: the copy takes the first free
  // name of "name.ext", "name (1).ext", "name (2).ext", ..., created
  // exclusively. Otherwise a whole copy replaces what is there.
  bool keepExisting = false;
};

class TransferEngine {
 public:
  using JobId = uint64_t;
  // Bytes moved so far, of `total`, and the current rate in bytes per second.
  using Progress = std::function<void(int64_t done, int64_t total, double bytesPerSecond)>;
  // `placed`: where a file job's copy went (`path`, or the free name beside
  // it), a folder job's `path`; empty when the job failed.
  using Finished = std::function<void(std::optional<VNTError> error, const std::string& placed)>;

  virtual ~TransferEngine() = default;
  // Copies `source` to the destination (a file, or a folder's regular files
  // into a folder of that name, merged with what is there; parent folders are
  // created). A destination equal to, inside or holding the source fails the
  // job, as does one outside its folder. A failed job leaves things as a
  // cancelled one does. Each copy is made with no more permissions than its
  // source has. A chosen `source` is followed where it is a link; a file is
  // opened when the job starts, a folder is opened then and listed from that
  // descriptor, and its files opened one by one from it, never through a
  // link: a link, or anything that is not a
  // regular file, found in a listed file's place (or a listed folder's) fails
  // the job. A job that finds no file descriptor left for an open fails with
  // tooManyOpenFilesError() (SdkError.h), whatever it was opening. A file
  // that fails a read (a failing disk, a drive pulled out) fails the job with
  // "<file> could not be read: <the system's reason>.", the file named as
  // below a chosen folder (or by its name), code kVNTFrameworkErrorFileNotFound.
  virtual JobId start(const TransferSource& source, const TransferDestination& destination, Progress progress,
                      Finished finished) = 0;
  virtual void setPaused(JobId job, bool paused) = 0;
  // Stops the job and removes what it wrote (the files it made, the folders it
  // made); a file that was there before is replaced only once its new copy is
  // whole, so a file not reached yet stays as it was. No `finished` call.
  virtual void cancel(JobId job) = 0;
  // The bytes a job from `source` would copy as listed now (a file's size, or
  // the sum over a folder's regular files; -1 for a file whose size cannot be
  // read or a folder that cannot be listed whole), told to `done` later; a folder is walked off the main thread. Not
  // told once the engine is gone.
  virtual void measure(const std::string& source, std::function<void(int64_t bytes)> done) = 0;
};

struct SimulatedTransferOptions {
  // Faster ones run at this speed (a tick's share stays far from overflowing).
  static constexpr int64_t kMaxBytesPerSecond = int64_t(1) << 40;
  int64_t bytesPerSecond = 4 << 20;
  std::chrono::milliseconds tick{100};
  // A job fails once it has moved this many bytes (negative: never).
  int64_t failAfterBytes = -1;
  // Told on the thread that walks a folder, as each walk begins (tests).
  std::function<void(const std::string& folder)> onFolderWalk;
};

// Copies locally in slices on the scheduler's timer, at the configured speed.
std::unique_ptr<TransferEngine> makeSimulatedTransferEngine(std::shared_ptr<Scheduler> scheduler,
                                                            SimulatedTransferOptions options);

}  // namespace Vantrel::Platform
