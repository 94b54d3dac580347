#pragma once
// Product pictures decoded off the main thread, each once.
//
// The pictures come from outside (in the real system over the network), so
// each one's work is bounded by the pixels it declares before a decoder sees
// it: criticalPng keeps of a PNG only what drawing needs, refuses image data
// larger than an encoder writes for those pixels before inflating any of it,
// inflates the rest once within what the pixels take, and hands the decoder
// the rows stored, to copy; PictureLoader runs the decoding on a few threads
// of its own and keeps every result for the rest of its life.
//
// PictureLoader: request() from the main thread only; its jobs run on its
// threads, its answers are posted to the main thread through the scheduler.
// The destructor (main thread) drops the jobs not started, waits for the
// running ones (each bounded as above) and joins its threads; an answer not
// yet run when it is gone is dropped.
#include <QImage>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

// The PNG in `bytes` reduced to its IHDR, PLTE, tRNS, IDAT and IEND chunks,
// checked as far as the budget needs: every chunk's length within the file,
// IHDR first, at most `maxPixels` declared; one IHDR and at most one PLTE,
// as an encoder writes; its image data in no more chunks and bytes than an
// encoder writes for the pixels declared (counted before anything is
// inflated), with sound checksums, inflating in no more deflate blocks than
// an encoder writes to no more than the declared pixels take. Of its tRNS
// chunks, however many, only the one the decoder takes (the first that fits
// the picture, before the image data) is kept, and a palette only where the
// decoder uses it: none it would warn about reaches it. The rows go to the
// decoder in one IDAT chunk of stored blocks. None, with the reason in `why`,
// otherwise.
std::optional<std::string> criticalPng(const std::string& bytes, int64_t maxPixels, std::string* why);

class PictureLoader {
 public:
  // Runs on one of the loader's threads; a null image when there is no picture.
  using Job = std::function<QImage()>;
  using Ready = std::function<void(const QImage&)>;

  PictureLoader(std::shared_ptr<Scheduler> scheduler, int threads);
  ~PictureLoader();
  PictureLoader(const PictureLoader&) = delete;
  PictureLoader& operator=(const PictureLoader&) = delete;

  // The picture `key` names, once its job has run (a null image: there is
  // none). Before that, none: the first request queues `job`, and `ready`
  // (when given) runs later on the main thread with the job's image, once.
  // A job queued `first` goes before those waiting (a picture shown alone).
  std::optional<QImage> request(const std::string& key, Job job, Ready ready, bool first = false);
  // Forgets the pictures decoded so far (a new session reads its files anew);
  // those being decoded still answer.
  void forgetDecoded();

 private:
  struct Entry {
    std::optional<QImage> image;
    std::vector<Ready> waiting;
  };
  void work();

  std::shared_ptr<Scheduler> scheduler_;
  // Answers posted by the threads run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Mutex mutex_;  // a leaf: no callback runs under it
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  std::deque<std::pair<std::string, Job>> queue_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_;
};

}  // namespace Vantrel::Platform
