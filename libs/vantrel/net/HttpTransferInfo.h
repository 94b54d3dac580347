#pragma once
// The outcome record of one HTTP transfer: status, libcurl codes, error text,
// how the transfer ended, and libcurl's figures about it (times, sizes, speeds,
// addresses). A plain value: every text and list is copied out of libcurl.
//
// Built on one thread, then only copied; needs no lock. Building it from an
// easy handle must not overlap with libcurl working on that handle.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace Vantrel::Net {

class HttpTransferInfo {
 public:
  // How a transfer ended. Only `Finished` with curl_code 0 means the server's
  // answer arrived whole; every other ending is a failure whatever `status`
  // holds (a cancel keeps the status received so far).
  enum class Ending {
    None,             // a fresh record, or a snapshot taken while running
    Finished,         // libcurl finished the transfer (see curl_code)
    TimedOut,         // the request's own deadline passed
    Cancelled,        // cancelled by its owner
    ServiceShutdown,  // the HTTP service shut down under it
    AddFailed,        // the service could not add it (see multi_code)
    StartFailed,      // no easy handle, or the request could not be used
  };

  HttpTransferInfo() = default;
  // From an easy handle (may be null) and the transfer's result.
  HttpTransferInfo(CURL* easy, CURLcode code);
  // From a failed multi call.
  explicit HttpTransferInfo(CURLMcode code);
  // From a message of our own.
  explicit HttpTransferInfo(const std::string& message);

  // True only for a transfer that libcurl finished without error.
  bool succeeded() const { return ending == Ending::Finished && curl_code == CURLE_OK; }

  int64_t status = 0;
  int32_t curl_code = 0;
  int32_t multi_code = 0;
  std::string error_text;
  std::string effective_url;
  int64_t connect_code = 0;
  std::chrono::system_clock::time_point file_time{};
  int64_t total_time_ms = 0;
  int64_t namelookup_time_ms = 0;
  int64_t appconnect_time_ms = 0;
  int64_t connect_time_ms = 0;
  int64_t pretransfer_time_ms = 0;
  int64_t starttransfer_time_ms = 0;
  int64_t redirect_time_ms = 0;
  int64_t redirect_count = 0;
  std::string redirect_url;
  double size_upload = 0;
  double size_download = 0;
  double speed_download = 0;
  double speed_upload = 0;
  double progress = 0;
  int64_t header_size = 0;
  int64_t request_size = 0;
  int64_t ssl_verify_result = 0;
  std::vector<std::string> ssl_engines;
  double content_length_download = 0;
  double content_length_upload = 0;
  std::string content_type;
  int64_t auth_avail = 0;
  int64_t proxy_auth_avail = 0;
  int64_t os_errno = 0;
  int64_t num_connects = 0;
  std::string primary_ip;
  int64_t primary_port = 0;
  std::string local_ip;
  int64_t local_port = 0;
  std::vector<std::string> cookie_list;
  bool condition_unmet = false;
  Ending ending = Ending::None;
};

// Microseconds to whole milliseconds, halves away from zero.
int64_t MicrosecondsToMilliseconds(int64_t microseconds);

}  // namespace Vantrel::Net
