/*
 * Sends single HTTP requests to the helper on the loopback address and cuts its text answers into
 * lines. call takes the port from helper_port, lets curl hand the answer to collect piece by
 * piece, and returns it only on success. escaped prepares text for a target's query; lines and
 * each_line take an answer apart.
 */
#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/native_helper.hpp"

namespace kovrix::test::native {
namespace {

// The port the helper wrote when ctest started it (a path of the build machine: wine's Z: drive
// is the machine's root, and the tests run from the build tree on it).
int helper_port() {
  // Read on the first call and then kept. If the read throws, the static stays uninitialised and
  // the next call tries the file again.
  static const int port = [] {
    std::ifstream in(KOVRIX_TEST_NATIVE_PORT_FILE);
    int value = 0;
    if (!(in >> value))
      throw std::runtime_error("the native helper is not running (" KOVRIX_TEST_NATIVE_PORT_FILE
                               "): this suite needs the ctest fixture that starts it");
    return value;
  }();
  return port;
}

// curl may call this several times for one answer, so it appends; returning a count other than the
// one given would make curl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string call(const std::string& method, const std::string& target, std::string_view body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(helper_port()) + target;
  std::string answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    // curl keeps the pointer without copying, so body must outlive curl_easy_perform; the explicit
    // size lets it hold zero bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // Bytes, not a form (whose size the helper's server limits), sent at once: curl would first
  // ask whether it may send a large body.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/octet-stream"),
                        "Expect:"),
      curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  const CURLcode done = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A completed transfer can still carry an HTTP error, so both are checked; the message then
  // includes the helper's own answer.
  if (done != CURLE_OK || status != 200) {
    throw std::runtime_error(method + " " + target + " to the native helper failed: " +
                             (done != CURLE_OK ? curl_easy_strerror(done)
                                               : "HTTP " + std::to_string(status) + " " + answer));
  }
  return answer;
}

std::string escaped(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::vector<std::string> lines(const std::string& answer, std::size_t count) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With count 2, "a\nb\nc\nd" gives "a", "b" and "c\nd". The last element may be empty, but a
  // missing line end among the first count lines throws.
  while (out.size() < count) {
    const std::size_t end = answer.find('\n', start);
    if (end == std::string::npos) throw std::runtime_error("short answer: " + answer);
    out.push_back(answer.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(answer.substr(start));
  return out;
}

std::vector<std::string> each_line(const std::string& answer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Text after the last "\n" is dropped: "a\n\nb" gives "a" and an empty line.
  for (std::size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(answer.substr(start, end - start));
  return out;
}

}  // namespace kovrix::test::native
