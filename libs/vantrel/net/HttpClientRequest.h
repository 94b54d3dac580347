#pragma once
// One HTTP(S) request before it runs: target URL, verb, headers, an optional
// body (in memory or streamed from a file) and the transfer limits. Made by the
// static factories, filled in by the caller, then handed once to
// HttpClient::async_request; the transfer task applies it with `prepare`.
//
// Not thread-safe: the caller builds it on one thread; after the hand-over only
// its task touches it (prepare on the starting thread, the body callbacks
// inside libcurl on the event loop).
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>
#include <curl/curl.h>

#include "vantrel/net/Url.h"

namespace Vantrel::Net {

// The header that carries the client key; dumps of requests hide its value.
inline constexpr const char* kClientKeyHeader = "x-mam-client-key";
// The header that carries the client's version.
inline constexpr const char* kClientVersionHeader = "x-mam-client-version";

class HttpClientRequest {
 public:
  using MethodSetup = std::function<void(void*)>;

  HttpClientRequest();
  explicit HttpClientRequest(MethodSetup setup);
  ~HttpClientRequest();
  HttpClientRequest(const HttpClientRequest&) = delete;
  HttpClientRequest& operator=(const HttpClientRequest&) = delete;

  // Factories. A URL that cannot be parsed does not throw: the request keeps
  // the text and the reason in `url_error`, and its transfer fails at start
  // with that reason. POST_FILE and PUT_FILE throw std::runtime_error
  // "Unable to open file at path: <path>" when the file cannot be opened.
  static std::shared_ptr<HttpClientRequest> GET(const std::string& url);
  static std::shared_ptr<HttpClientRequest> HEAD(const std::string& url);
  static std::shared_ptr<HttpClientRequest> DELETE_METHOD(const std::string& url);
  static std::shared_ptr<HttpClientRequest> TRACE(const std::string& url);
  static std::shared_ptr<HttpClientRequest> POST(const std::string& url, const std::string& body);
  static std::shared_ptr<HttpClientRequest> POST_BUFFER(const std::string& url, const char* data,
                                                        unsigned long length);
  static std::shared_ptr<HttpClientRequest> POST_FILE(const std::string& url,
                                                      const boost::filesystem::path& file);
  static std::shared_ptr<HttpClientRequest> PUT(const std::string& url, const std::string& body);
  static std::shared_ptr<HttpClientRequest> PUT_BUFFER(const std::string& url, const char* data,
                                                       unsigned long length);
  static std::shared_ptr<HttpClientRequest> PATCH_BUFFER(const std::string& url, const char* data,
                                                         unsigned long length);
  static std::shared_ptr<HttpClientRequest> PUT_FILE(const std::string& url,
                                                     const boost::filesystem::path& file);
  static std::shared_ptr<HttpClientRequest> OPTIONS(const std::string& url, const std::string& body);

  // Body as JSON text: Content-Type application/json, explicit Content-Length,
  // no chunked encoding.
  void set_json_body(const std::string& text);
  // Raw body bytes: explicit Content-Length, no chunked encoding.
  void set_body_buffer(const char* data, unsigned long length);

  // Applies everything the request holds to the easy handle (a CURL*). Called
  // once, by the task that runs the request. A null handle does nothing.
  void prepare(void* easy);

  // libcurl body callbacks; the user pointer is the request.
  static size_t read_memory_body(char* buffer, size_t size, size_t count, void* request);
  static int seek_memory_body(void* request, curl_off_t offset, int origin);
  static size_t read_file_body(char* buffer, size_t size, size_t count, void* request);
  static int seek_file_body(void* request, curl_off_t offset, int origin);

  Url url;
  int64_t timeout_ms = 0;          // whole transfer, 0 = none (the task's own timer)
  int64_t connect_timeout_ms = 0;
  int64_t low_speed_time = 0;      // seconds
  int64_t low_speed_limit = 0;     // bytes per second
  std::map<std::string, std::string> headers;  // an empty value suppresses libcurl's own header
  MethodSetup method_setup;
  std::vector<char> body;
  size_t body_offset = 0;
  boost::filesystem::ifstream body_file;
  std::string method;
  curl_slist* header_list = nullptr;
  bool use_gzip = true;
  bool count_bytes = false;
  // libcurl's receive buffer, which is also the largest chunk handed on; 0 = its default (16 KiB).
  int64_t receive_buffer_bytes = 0;
  // Most body bytes accepted (see HttpClientResponse::max_body_bytes); 0 = no cap.
  std::uint64_t max_body_bytes = 0;
  // Where the body goes, when the caller knows it before the transfer: every
  // body byte is written into this file from the first one on (nothing stays
  // in the response's body), and a failed write ends the transfer with a
  // write error, the stream keeping its failed state. The file belongs to the
  // transfer until it completes. Without on_headers the transfer never waits
  // for the caller; with it, the first bytes still wait until it has run.
  std::shared_ptr<std::ofstream> body_sink;
  // Why the URL text could not be parsed; empty for a usable URL.
  std::string url_error;

 private:
  static std::shared_ptr<HttpClientRequest> make(const std::string& url, const char* method,
                                                 MethodSetup setup);
  void open_body_file(const boost::filesystem::path& file);
};

}  // namespace Vantrel::Net
