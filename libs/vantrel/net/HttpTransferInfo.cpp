/*
 * Turns the end of a transfer into a plain record that no longer depends on the easy handle. The
 * first constructor copies the handle's statistics through small typed readers, one for each kind
 * of value libcurl returns, so it must run before the handle is reset, reused or freed. A reader
 * leaves its field untouched when libcurl refuses the item, so one missing value never spoils the
 * rest. The other two constructors serve endings that have no handle to read: a multi-interface
 * error and a bare message.
 */
#include "vantrel/net/HttpTransferInfo.h"

namespace Vantrel::Net {

namespace {

// curl_easy_getinfo is variadic and writes through the pointer unchecked, so the local must be
// exactly a long; passing the int64_t field would fill only half of it where long has 32 bits.
void read_long(CURL* easy, CURLINFO item, int64_t& field) {
  long value = 0;
  if (curl_easy_getinfo(easy, item, &value) == CURLE_OK) field = value;
}

void read_off(CURL* easy, CURLINFO item, double& field) {
  curl_off_t value = 0;
  if (curl_easy_getinfo(easy, item, &value) == CURLE_OK) field = static_cast<double>(value);
}

void read_time(CURL* easy, CURLINFO item, int64_t& field_ms) {
  curl_off_t us = 0;
  if (curl_easy_getinfo(easy, item, &us) == CURLE_OK) field_ms = MicrosecondsToMilliseconds(us);
}

// The string belongs to the handle, hence the copy; libcurl may succeed with null, for instance
// when no Content-Type came.
void read_text(CURL* easy, CURLINFO item, std::string& field) {
  char* value = nullptr;
  if (curl_easy_getinfo(easy, item, &value) == CURLE_OK && value) field = value;
}

// libcurl allocates this list for the caller, so it is freed here once its entries are copied; an
// empty list is null, which both the loop and the free accept.
void read_list(CURL* easy, CURLINFO item, std::vector<std::string>& field) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, item, &list) != CURLE_OK) return;
  for (curl_slist* p = list; p; p = p->next) field.emplace_back(p->data ? p->data : "");
  curl_slist_free_all(list);
}

// The TLS library's engines are the process's, the same for every handle:
// read once rather than walked under the library's lock for every transfer.
const std::vector<std::string>& ssl_engines_of(CURL* easy) {
  // The first caller's handle fills the list, under the language's thread-safe static
  // initialisation; later handles are ignored.
  static const std::vector<std::string> engines = [easy] {
    std::vector<std::string> list;
    read_list(easy, CURLINFO_SSL_ENGINES, list);
    return list;
  }();
  return engines;
}

}  // namespace

int64_t MicrosecondsToMilliseconds(int64_t us) {
  // Rounds to nearest, halves away from zero: 1499 gives 1, 1500 gives 2. Division truncates
  // toward zero, so negatives are negated first: -1500 gives -2.
  return us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000);
}

HttpTransferInfo::HttpTransferInfo(CURL* easy, CURLcode code) : curl_code(code) {
  if (easy) {
    // A transfer can fail after its response code arrived; status is then left unset, so it can't
    // pass for a completed response.
    if (code == CURLE_OK) read_long(easy, CURLINFO_RESPONSE_CODE, status);
    read_text(easy, CURLINFO_EFFECTIVE_URL, effective_url);
    read_long(easy, CURLINFO_HTTP_CONNECTCODE, connect_code);
    curl_off_t seconds = 0;
    if (curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &seconds) == CURLE_OK)
      file_time = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    read_time(easy, CURLINFO_TOTAL_TIME_T, total_time_ms);
    read_time(easy, CURLINFO_NAMELOOKUP_TIME_T, namelookup_time_ms);
    read_time(easy, CURLINFO_APPCONNECT_TIME_T, appconnect_time_ms);
    read_time(easy, CURLINFO_CONNECT_TIME_T, connect_time_ms);
    read_time(easy, CURLINFO_PRETRANSFER_TIME_T, pretransfer_time_ms);
    read_time(easy, CURLINFO_STARTTRANSFER_TIME_T, starttransfer_time_ms);
    read_time(easy, CURLINFO_REDIRECT_TIME_T, redirect_time_ms);
    read_long(easy, CURLINFO_REDIRECT_COUNT, redirect_count);
    read_text(easy, CURLINFO_REDIRECT_URL, redirect_url);
    read_off(easy, CURLINFO_SIZE_UPLOAD_T, size_upload);
    read_off(easy, CURLINFO_SIZE_DOWNLOAD_T, size_download);
    read_off(easy, CURLINFO_SPEED_DOWNLOAD_T, speed_download);
    read_off(easy, CURLINFO_SPEED_UPLOAD_T, speed_upload);
    read_long(easy, CURLINFO_HEADER_SIZE, header_size);
    read_long(easy, CURLINFO_REQUEST_SIZE, request_size);
    read_long(easy, CURLINFO_SSL_VERIFYRESULT, ssl_verify_result);
    ssl_engines = ssl_engines_of(easy);
    // libcurl gives -1 for an unknown length, which is kept as -1.0, distinct from an empty body's
    // 0.
    read_off(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, content_length_download);
    read_off(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, content_length_upload);
    read_text(easy, CURLINFO_CONTENT_TYPE, content_type);
    read_long(easy, CURLINFO_HTTPAUTH_AVAIL, auth_avail);
    read_long(easy, CURLINFO_PROXYAUTH_AVAIL, proxy_auth_avail);
    read_long(easy, CURLINFO_OS_ERRNO, os_errno);
    read_long(easy, CURLINFO_NUM_CONNECTS, num_connects);
    read_text(easy, CURLINFO_PRIMARY_IP, primary_ip);
    read_long(easy, CURLINFO_PRIMARY_PORT, primary_port);
    read_text(easy, CURLINFO_LOCAL_IP, local_ip);
    read_long(easy, CURLINFO_LOCAL_PORT, local_port);
    read_list(easy, CURLINFO_COOKIELIST, cookie_list);
    long unmet = 0;
    if (curl_easy_getinfo(easy, CURLINFO_CONDITION_UNMET, &unmet) == CURLE_OK)
      condition_unmet = unmet == 1;
  }
  // Outside the handle check, so a failure without a handle still gets its text.
  if (code != CURLE_OK) {
    if (const char* text = curl_easy_strerror(code)) error_text = text;
  }
}

HttpTransferInfo::HttpTransferInfo(CURLMcode code) : multi_code(code), ending(Ending::AddFailed) {
  if (const char* text = curl_multi_strerror(code)) error_text = text;
}

HttpTransferInfo::HttpTransferInfo(const std::string& message) : error_text(message) {}

}  // namespace Vantrel::Net
