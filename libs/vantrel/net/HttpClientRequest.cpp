/*
 * Builds HTTP requests and translates them into libcurl options. A factory creates the request
 * through make, which parses the URL and stores a setup function for the verb; the factory then
 * attaches a body and matching headers where needed. Later, prepare applies the common options,
 * the header list and finally the verb setup to an easy handle. During the transfer libcurl pulls
 * the body through the static callbacks, from memory or from the open file, with the request
 * itself as their user pointer. The request must therefore stay alive until libcurl is done with
 * the handle.
 */
#include "vantrel/net/HttpClientRequest.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Vantrel::Net {

namespace {

// CURLOPT_CUSTOMREQUEST changes only the verb text, not how libcurl behaves. With post_first, the
// POST mode makes libcurl send a body through the read callback, and the custom verb then replaces
// the word POST. The name is kept as a string because the setup runs later, in prepare.
HttpClientRequest::MethodSetup custom_method(const char* name, bool post_first) {
  const std::string text = name;
  return [text, post_first](void* easy) {
    if (post_first) curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, text.c_str());
  };
}

// Replaces the memory callbacks that prepare installs with the file ones. The user pointers set
// there stay valid, since both pairs expect the request.
HttpClientRequest::MethodSetup file_upload(CURLoption verb) {
  return [verb](void* easy) {
    curl_easy_setopt(easy, verb, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpClientRequest::read_file_body);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &HttpClientRequest::seek_file_body);
  };
}

HttpClientRequest::MethodSetup flag(CURLoption option) {
  return [option](void* easy) { curl_easy_setopt(easy, option, 1L); };
}

}  // namespace

HttpClientRequest::HttpClientRequest() : url(std::string()) {}

HttpClientRequest::HttpClientRequest(MethodSetup setup)
    : url(std::string()), method_setup(std::move(setup)) {}

HttpClientRequest::~HttpClientRequest() {
  // libcurl does not copy the header list, so it is freed here with the request and not at the end
  // of prepare.
  if (header_list) curl_slist_free_all(header_list);
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::make(const std::string& text,
                                                           const char* method, MethodSetup setup) {
  auto request = std::make_shared<HttpClientRequest>(std::move(setup));
  try {
    request->url = Url(text);
  } catch (const std::exception& e) {
    // A bad URL usually comes from a server answer; the transfer reports it
    // instead of an exception escaping into an event-loop handler.
    request->url = Url(std::string());
    // The raw text is put back so that logs still show what was asked for.
    request->url.url = text;
    request->url_error = std::string("Invalid URL (") + e.what() + "): " + text;
  }
  request->method = method;
  return request;
}

void HttpClientRequest::open_body_file(const boost::filesystem::path& file) {
  body_file.open(file, std::ios::in | std::ios::binary);
  // Thrown while the factory still holds the request, so the caller never receives one without its
  // file.
  if (!body_file.is_open()) throw std::runtime_error("Unable to open file at path: " + file.string());
  headers["Content-Type"] = "application/octet-stream";
  // The file's size is not determined, so the body goes out chunked, and the empty value keeps
  // libcurl from sending a Content-Length.
  headers["Content-Length"] = "";
  headers["Transfer-Encoding"] = "chunked";
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::GET(const std::string& url) {
  return make(url, "GET", flag(CURLOPT_HTTPGET));
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::HEAD(const std::string& url) {
  return make(url, "HEAD", [](void* easy) {
    // CURLOPT_HEADER also passes the header lines to the body callback, while CURLOPT_NOBODY tells
    // libcurl not to expect a body.
    curl_easy_setopt(easy, CURLOPT_HEADER, 1L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  });
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::DELETE_METHOD(const std::string& url) {
  auto request = make(url, "DELETE", custom_method("DELETE", false));
  // No body is sent, so the length is stated as zero and the empty Transfer-Encoding value
  // suppresses that header.
  request->headers["Content-Length"] = "0";
  request->headers["Transfer-Encoding"] = "";
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::TRACE(const std::string& url) {
  return make(url, "TRACE", custom_method("TRACE", false));
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::POST(const std::string& url,
                                                           const std::string& body) {
  auto request = make(url, "POST", flag(CURLOPT_POST));
  request->set_json_body(body);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::POST_BUFFER(const std::string& url,
                                                                  const char* data,
                                                                  unsigned long length) {
  auto request = make(url, "POST", flag(CURLOPT_POST));
  request->set_body_buffer(data, length);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::POST_FILE(
    const std::string& url, const boost::filesystem::path& file) {
  auto request = make(url, "POST", file_upload(CURLOPT_POST));
  request->open_body_file(file);
  return request;
}

// CURLOPT_UPLOAD is the current name of the PUT switch.
std::shared_ptr<HttpClientRequest> HttpClientRequest::PUT(const std::string& url,
                                                          const std::string& body) {
  // Upload mode makes libcurl fetch the body through the read callback, as POST mode does when no
  // post fields are set.
  auto request = make(url, "PUT", flag(CURLOPT_UPLOAD));
  request->set_json_body(body);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::PUT_BUFFER(const std::string& url,
                                                                 const char* data,
                                                                 unsigned long length) {
  auto request = make(url, "PUT", flag(CURLOPT_UPLOAD));
  request->set_body_buffer(data, length);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::PATCH_BUFFER(const std::string& url,
                                                                   const char* data,
                                                                   unsigned long length) {
  // PATCH has no switch of its own here: POST mode supplies the body handling, and the verb is
  // then renamed.
  auto request = make(url, "PATCH", custom_method("PATCH", true));
  request->set_body_buffer(data, length);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::PUT_FILE(
    const std::string& url, const boost::filesystem::path& file) {
  // A file that cannot be opened would otherwise go out as an empty body.
  auto request = make(url, "PUT", file_upload(CURLOPT_UPLOAD));
  request->open_body_file(file);
  return request;
}

std::shared_ptr<HttpClientRequest> HttpClientRequest::OPTIONS(const std::string& url,
                                                              const std::string& body) {
  // POST mode is used only when there is a body to send. With an empty one just the verb is
  // changed, and the Content-Length is "0".
  auto request = make(url, "OPTIONS", custom_method("OPTIONS", !body.empty()));
  request->headers["Content-Length"] = std::to_string(body.size());
  request->set_json_body(body);
  return request;
}

void HttpClientRequest::set_json_body(const std::string& text) {
  body.assign(text.begin(), text.end());
  headers["Content-Type"] = "application/json";
  // The length counts bytes, not characters: a two-byte UTF-8 letter adds 2.
  headers["Content-Length"] = std::to_string(text.size());
  headers["Transfer-Encoding"] = "";
}

void HttpClientRequest::set_body_buffer(const char* data, unsigned long length) {
  if (data && length) {
    body.assign(data, data + length);
  } else {
    body.clear();
  }
  headers["Content-Length"] = std::to_string(length);
  headers["Transfer-Encoding"] = "";
}

// Order matters: the memory callbacks are defaults that the verb setup at the end may replace.
// Each call appends to header_list, so a second call would send the headers twice. The limit in
// timeout_ms is not applied here.
void HttpClientRequest::prepare(void* easy) {
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpClientRequest::read_memory_body);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &HttpClientRequest::seek_memory_body);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
  // libcurl reads these options as long from a variadic call, so the 64-bit fields are cast
  // explicitly.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_limit));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_time));
  if (receive_buffer_bytes > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer_bytes));
  if (use_gzip) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    // A null value turns off libcurl's automatic decompression. The empty header entry must be set
    // before the loop below, which turns it into a line that suppresses Accept-Encoding.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    headers["Accept-Encoding"] = "";
  }
  for (const auto& [name, value] : headers) {
    // An entry "Content-Length" with "42" becomes "Content-Length: 42"; one with an empty value
    // becomes "Transfer-Encoding:", the form by which libcurl drops its own header.
    std::string line = name + ":";
    if (!value.empty()) line += " " + value;
    // curl_slist_append returns null on failure and leaves the old list intact, so the old pointer
    // is kept rather than lost.
    if (curl_slist* grown = curl_slist_append(header_list, line.c_str())) header_list = grown;
  }
  if (header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  if (method_setup) method_setup(easy);
}

// Copies the next piece and advances body_offset. A 10-byte body read through a 4-byte buffer
// gives 4, 4, 2 and then 0, which tells libcurl that the body has ended.
size_t HttpClientRequest::read_memory_body(char* buffer, size_t size, size_t count,
                                           void* user) {
  auto* request = static_cast<HttpClientRequest*>(user);
  if (!request) return 0;
  const size_t n = size * count;
  const size_t end = std::min(request->body.size(), request->body_offset + n);
  if (end <= request->body_offset) return 0;
  const size_t copied = end - request->body_offset;
  std::memcpy(buffer, request->body.data() + request->body_offset, copied);
  request->body_offset = end;
  return copied;
}

// libcurl rewinds when it must send the body again, for example after a redirect. Only a return to
// the start is supported; other offsets and an empty body are refused.
int HttpClientRequest::seek_memory_body(void* user, curl_off_t offset, int /*origin*/) {
  auto* request = static_cast<HttpClientRequest*>(user);
  if (!request || offset != 0 || request->body.empty()) return CURL_SEEKFUNC_FAIL;
  request->body_offset = 0;
  return CURL_SEEKFUNC_OK;
}

// A short last read sets the stream's end and fail bits but still reports its bytes through
// gcount. The next call finds the stream no longer good and returns 0, the end of the body.
size_t HttpClientRequest::read_file_body(char* buffer, size_t size, size_t count, void* user) {
  auto* request = static_cast<HttpClientRequest*>(user);
  if (!request || !request->body_file.good()) return 0;
  request->body_file.read(buffer, static_cast<std::streamsize>(size * count));
  return static_cast<size_t>(request->body_file.gcount());
}

int HttpClientRequest::seek_file_body(void* user, curl_off_t offset, int /*origin*/) {
  auto* request = static_cast<HttpClientRequest*>(user);
  if (!request || offset != 0) return CURL_SEEKFUNC_FAIL;
  request->body_file.seekg(0);
  // The reported position decides the answer: tellg gives -1 on a failed stream, which becomes a
  // failure.
  return request->body_file.tellg() == std::streampos(0) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace Vantrel::Net
