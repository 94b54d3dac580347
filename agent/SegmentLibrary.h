#pragma once
// Serves the segment fetches of one client session: answers a fetch from the
// segment cache of the session's environment, or downloads the location with
// one GET through the session's HTTP service, streaming the body into that
// cache as it arrives (memory per download stays at one write buffer).
// Every fetch ends with one JSON result handed to its callback. Also holds the
// session's credentials (token, environment, client version), which go with
// every download.
//
// Always owned by a std::shared_ptr (a download's completion holds it weakly).
// All methods may be called from any thread; `mutex_` guards the credentials
// and the cache pointer and is a leaf: it is never held while calling out.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "agent/SegmentCacheRegistry.h"
#include "agent/SegmentFilesystemCache.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/HttpService.h"
#include "base/Mutex.h"

namespace Vantrel {

class SegmentLibrary : public std::enable_shared_from_this<SegmentLibrary> {
 public:
  using Callback = std::function<void(const Json::Value&)>;

  // Texts of the results that are not a transfer's own outcome.
  static constexpr const char* kNotSignedIn = "You need to log in first.";
  static constexpr const char* kInvalidDataId = "Invalid data id specified.";
  static constexpr const char* kNotStored = "Unable to store the downloaded segment.";
  // Statuses of the results that have no HTTP status of their own.
  static constexpr int kNotSignedInStatus = 403;
  static constexpr int kInvalidDataIdStatus = 400;
  static constexpr int kNotStoredStatus = 500;

  // `registry` holds the caches and the bounds of a download (beyond the
  // most body bytes the fetch fails with curl result 63, beyond the whole
  // transfer's time with curl result 28, besides the low-speed rule); the
  // library keeps it while it lives.
  // Throws std::invalid_argument when `registry` is null.
  SegmentLibrary(std::shared_ptr<Net::HttpService> service, std::shared_ptr<SegmentCacheRegistry> registry);
  // Cancels the downloads still running; their callbacks are never called.
  ~SegmentLibrary();
  SegmentLibrary(const SegmentLibrary&) = delete;
  SegmentLibrary& operator=(const SegmentLibrary&) = delete;

  // Signs the library in: binds it to the cache <cache_base>/<environment> and
  // keeps the strings for later downloads. On an exception nothing changes.
  // Throws std::invalid_argument for an environment the registry refuses and
  // std::filesystem::filesystem_error when the cache folder cannot be made.
  void set_credentials(const std::string& token, const std::string& environment, const std::string& version,
                       const std::string& cache_base);

  // Starts a fetch and returns at once. `callback` runs exactly once, later, on
  // the service's event loop, with the result; never when a download completes
  // after the library is gone. A result with "path" holds one reference on the
  // cached file, which the client gives back with the cache's remove_reference.
  // Throws std::bad_weak_ptr on a cache miss when the library is not owned by
  // a std::shared_ptr. REQUIRES: `callback` is not empty.
  void async_fetch(const std::string& data_id, const std::string& location, Callback callback);

  // Replaces the bounds taken from the registry at construction (0 = none);
  // applies to fetches started afterwards.
  void set_download_limits(std::uint64_t max_body_bytes, std::chrono::milliseconds deadline);

  // Whether file:// locations may be read (default yes); a refused one fails
  // with curl result 1, "Unsupported protocol", before anything is read.
  void set_local_files_allowed(bool allowed);

  // The cache of the current environment; null before the first set_credentials.
  std::shared_ptr<SegmentFilesystemCache> cache() const;

 private:
  struct Credentials {
    std::string token;
    std::string environment;
    std::string version;
    std::shared_ptr<SegmentFilesystemCache> cache;
  };

  Credentials credentials() const;
  void post_result(Callback callback, Json::Value result) const;
  // Runs on the event loop when a download ends, outside every lock, and
  // hands the result to the callback there (no further hop).
  void on_downloaded(const std::string& data_id, const std::string& location, const std::string& scheme,
                     const std::shared_ptr<SegmentFilesystemCache>& cache,
                     const std::shared_ptr<std::ofstream>& stream,
                     const std::shared_ptr<Net::HttpClientResponse>& response, Callback callback);
  static Json::Value failure_result(const std::string& data_id, const std::string& location, Json::Int64 status,
                                    int curl_result, const std::string& error_message);

  std::shared_ptr<Net::HttpService> service_;
  std::shared_ptr<Net::HttpClient> client_;
  const std::shared_ptr<SegmentCacheRegistry> registry_;
  // A leaf lock.
  mutable Mutex mutex_;
  std::shared_ptr<SegmentFilesystemCache> cache_ GUARDED_BY(mutex_);
  std::string token_ GUARDED_BY(mutex_);
  std::string environment_ GUARDED_BY(mutex_);
  std::string version_ GUARDED_BY(mutex_);
  std::uint64_t max_body_bytes_ GUARDED_BY(mutex_) = 0;
  std::chrono::milliseconds deadline_ GUARDED_BY(mutex_){0};
  bool local_files_allowed_ GUARDED_BY(mutex_) = true;
};

}  // namespace Vantrel
