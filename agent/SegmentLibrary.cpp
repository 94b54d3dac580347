#include "agent/SegmentLibrary.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "vantrel/diagnostic/Logger.h"
#include "vantrel/net/HttpClientRequest.h"
#include "vantrel/net/PlatformClient.h"

namespace Vantrel {

namespace {

constexpr long kConnectTimeoutMs = 60000;
constexpr long kLowSpeedLimitBytes = 1;
constexpr long kLowSpeedTimeSeconds = 60;
constexpr std::int64_t kReceiveBufferBytes = 128 * 1024;

// Only a transfer that libcurl finished by itself, without any error, carries a
// whole body; a cancel or a service shutdown keeps curl code 0 and the status
// received so far, and must not count.
bool download_succeeded(const Net::HttpTransferInfo& info, const std::string& scheme) {
  if (!info.succeeded() || info.multi_code != 0) return false;
  if (info.status >= 200 && info.status <= 299) return true;
  return scheme == "file";
}

}  // namespace

SegmentLibrary::SegmentLibrary(std::shared_ptr<Net::HttpService> service,
                               std::shared_ptr<SegmentCacheRegistry> registry)
    : service_(std::move(service)), client_(Net::HttpClient::create(service_)), registry_(std::move(registry)) {
  if (!registry_) throw std::invalid_argument("SegmentLibrary: no cache registry");
  const SegmentCacheRegistry::DownloadLimits limits = registry_->download_limits();
  max_body_bytes_ = limits.max_body_bytes;
  deadline_ = limits.deadline;
}

void SegmentLibrary::set_local_files_allowed(bool allowed) {
  MutexLock lock(mutex_);
  local_files_allowed_ = allowed;
}

void SegmentLibrary::set_download_limits(std::uint64_t max_body_bytes, std::chrono::milliseconds deadline) {
  MutexLock lock(mutex_);
  max_body_bytes_ = max_body_bytes;
  deadline_ = deadline;
}

SegmentLibrary::~SegmentLibrary() {
  // The client's destruction cancels the running downloads; their completions
  // find the library gone.
  client_.reset();
}

void SegmentLibrary::set_credentials(const std::string& token, const std::string& environment,
                                     const std::string& version, const std::string& cache_base) {
  // Bind the cache first: a refused environment leaves the old credentials whole
  // instead of pairing the new token with the old environment's cache.
  std::shared_ptr<SegmentFilesystemCache> cache = registry_->get_or_create(cache_base, environment);
  MutexLock lock(mutex_);
  token_ = token;
  environment_ = environment;
  version_ = version;
  cache_.swap(cache);
  // The previous cache reference goes when `cache` leaves scope, after unlocking.
}

std::shared_ptr<SegmentFilesystemCache> SegmentLibrary::cache() const {
  MutexLock lock(mutex_);
  return cache_;
}

SegmentLibrary::Credentials SegmentLibrary::credentials() const {
  MutexLock lock(mutex_);
  return Credentials{token_, environment_, version_, cache_};
}

void SegmentLibrary::post_result(Callback callback, Json::Value result) const {
  boost::asio::post(service_->loop,
                    [callback = std::move(callback), result = std::move(result)] { callback(result); });
}

Json::Value SegmentLibrary::failure_result(const std::string& data_id, const std::string& location,
                                           Json::Int64 status, int curl_result, const std::string& error_message) {
  Json::Value result(Json::objectValue);
  result["data_id"] = data_id;
  result["location"] = location;
  result["status"] = status;
  result["curl_result"] = curl_result;
  result["error_message"] = error_message;
  return result;
}

void SegmentLibrary::async_fetch(const std::string& data_id, const std::string& location, Callback callback) {
  Log::log_printf(Log::Debug, Log::kSegmentLibrary, "async_fetch data_id: %s, location: %s", Log::clip(data_id).c_str(),
                  Log::clip(location).c_str());
  const Credentials current = credentials();

  if (current.token.empty() || current.environment.empty() || !current.cache) {
    Json::Value result(Json::objectValue);
    result["data_id"] = data_id;
    result["status"] = kNotSignedInStatus;
    result["error"] = kNotSignedIn;
    post_result(std::move(callback), std::move(result));
    return;
  }

  // The data id becomes a file name: refuse anything but one plain name before
  // the cache or the network is touched.
  if (!SegmentFilesystemCache::is_valid_key(data_id)) {
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch invalid data_id: %s", Log::clip(data_id).c_str());
    post_result(std::move(callback), failure_result(data_id, location, kInvalidDataIdStatus, 0, kInvalidDataId));
    return;
  }

  const std::string path = current.cache->add_reference(data_id);
  if (!path.empty()) {
    Log::log_printf(Log::Debug, Log::kSegmentLibrary, "found in cache data_id: %s", Log::clip(data_id).c_str());
    Json::Value result(Json::objectValue);
    result["path"] = path;
    result["data_id"] = data_id;
    result["status"] = 200;
    post_result(std::move(callback), std::move(result));
    return;
  }

  // Throws std::bad_weak_ptr to the caller when not owned by a shared pointer.
  std::weak_ptr<SegmentLibrary> weak_self = shared_from_this();
  std::uint64_t max_body_bytes = 0;
  std::chrono::milliseconds deadline{0};
  bool local_files_allowed = true;
  {
    MutexLock lock(mutex_);
    max_body_bytes = max_body_bytes_;
    deadline = deadline_;
    local_files_allowed = local_files_allowed_;
  }
  if (!local_files_allowed) {
    // Read with the agent's rights, a local file is not every client's to ask
    // for; a location that cannot be told apart from one is not fetched either.
    CURLcode refusal = CURLE_OK;
    try {
      if (Net::Url(location).scheme == "file") refusal = CURLE_UNSUPPORTED_PROTOCOL;
    } catch (const std::exception&) {
      refusal = CURLE_URL_MALFORMAT;
    }
    if (refusal != CURLE_OK) {
      Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch refused %s for data_id: %s",
                      refusal == CURLE_URL_MALFORMAT ? "a malformed location" : "a local file",
                      Log::clip(data_id).c_str());
      post_result(std::move(callback),
                  failure_result(data_id, location, 0, refusal, curl_easy_strerror(refusal)));
      return;
    }
  }

  // The download is written into the cache of the fetch's start and committed there.
  const std::shared_ptr<SegmentFilesystemCache> cache = current.cache;
  std::shared_ptr<std::ofstream> stream;
  try {
    stream = cache->new_item();
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch unable to store data_id: %s error: %s",
                    Log::clip(data_id).c_str(), e.what());
    post_result(std::move(callback), failure_result(data_id, location, kNotStoredStatus, 0, kNotStored));
    return;
  }

  try {
    std::shared_ptr<Net::HttpClientRequest> request = Net::HttpClientRequest::GET(location);
    // The token never crosses the network in clear: only over https or to this machine.
    if (PlatformClient::may_carry_client_key(request->url)) request->headers[Net::kClientKeyHeader] = current.token;
    request->headers[Net::kClientVersionHeader] = current.version;
    request->use_gzip = false;
    request->count_bytes = true;
    request->connect_timeout_ms = kConnectTimeoutMs;
    request->low_speed_limit = kLowSpeedLimitBytes;
    request->low_speed_time = kLowSpeedTimeSeconds;
    request->timeout_ms = deadline.count();
    request->max_body_bytes = max_body_bytes;
    // Fewer, larger reads from the socket, as the curl tool does.
    request->receive_buffer_bytes = kReceiveBufferBytes;
    // Each chunk goes into the download file (gathered into larger writes)
    // from the first byte on, with no hand-off to the event loop between
    // headers and body. A failed write ends the transfer; the stream keeps its
    // failed state for on_downloaded to see.
    request->body_sink = stream;
    const std::string scheme = request->url.scheme;

    Log::log_printf(Log::Debug, Log::kSegmentLibrary, "async_fetch issuing async_request: %s", Log::clip(location).c_str());
    client_->async_request(
        request,
        [weak_self, data_id, location, scheme, cache, stream,
         callback](std::shared_ptr<Net::HttpClientResponse> response) {
          std::shared_ptr<SegmentLibrary> self = weak_self.lock();
          if (!self) {
            cache->discard_download(stream);
            return;
          }
          self->on_downloaded(data_id, location, scheme, cache, stream, response, callback);
        });
  } catch (const std::exception& e) {
    cache->discard_download(stream);
    // A location the request cannot be built from is this fetch's failure only.
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch ERROR: %s location: %s", e.what(),
                    Log::clip(location).c_str());
    post_result(std::move(callback), failure_result(data_id, location, 0, 0, e.what()));
  }
}

void SegmentLibrary::on_downloaded(const std::string& data_id, const std::string& location, const std::string& scheme,
                                   const std::shared_ptr<SegmentFilesystemCache>& cache,
                                   const std::shared_ptr<std::ofstream>& stream,
                                   const std::shared_ptr<Net::HttpClientResponse>& response, Callback callback) {
  const Net::HttpTransferInfo& info = response->info;

  // A write that failed on our side (a full disk) is a store failure, not the server's.
  const bool write_failed = !stream->good() && !response->body_limit_exceeded;
  if (write_failed || !download_succeeded(info, scheme)) {
    cache->discard_download(stream);
    if (write_failed) {
      Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch unable to store data_id: %s error: write failed",
                      Log::clip(data_id).c_str());
      callback(failure_result(data_id, location, kNotStoredStatus, static_cast<int>(info.curl_code), kNotStored));
      return;
    }
    Log::log_printf(Log::Error, Log::kSegmentLibrary,
                    "async_fetch status: %d request: %s curl_result: %d error_message: %s",
                    static_cast<int>(info.status), Log::clip(location).c_str(), static_cast<int>(info.curl_code),
                    info.error_text.c_str());
    callback(failure_result(data_id, location, static_cast<Json::Int64>(info.status), info.curl_code,
                            info.error_text));
    return;
  }

  std::string path;
  std::string store_error;
  try {
    // commit checks the write, the close and the size on disk; on any failure
    // the download is deleted and nothing is indexed.
    path = cache->commit(data_id, stream);
  } catch (const std::exception& e) {
    store_error = e.what();
  }
  if (path.empty()) {
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "async_fetch unable to store data_id: %s error: %s",
                    Log::clip(data_id).c_str(), store_error.c_str());
    callback(failure_result(data_id, location, kNotStoredStatus, static_cast<int>(info.curl_code), kNotStored));
    return;
  }

  Json::Value result(Json::objectValue);
  result["data_id"] = data_id;
  result["location"] = location;
  result["status"] = static_cast<Json::Int64>(info.status);
  result["curl_result"] = info.curl_code;
  result["path"] = path;
  callback(result);
}

}  // namespace Vantrel
