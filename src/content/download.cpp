#include "content/download.hpp"

// Calls go through the table below, which the type-checking macros would not fit.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "content/ca_roots.hpp"
#include "content/content_errors.hpp"
#include "content/http_reason.hpp"
#include "platform/module.hpp"

namespace kovrix::content {
namespace {

#ifndef _WIN32
// libcurl is loaded with the first download, not with the program: a command that downloads
// nothing never maps it and the thirty-odd libraries under it. ABI 4 is every libcurl since 7.16.
// The Windows build links it statically instead.
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

// The functions used, each with its name in the library. The TLS library's one is taken from
// libcurl's own dependencies, so the roots are handed to the TLS library libcurl really uses.
#define KOVRIX_CURL_FUNCTIONS(X)                   \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_strerror, curl_multi_strerror)           \
  X(set_cert_store, SSL_CTX_set1_cert_store)

struct Curl {
#define KOVRIX_CURL_SLOT(slot, function) decltype(&::function) slot = nullptr;
  KOVRIX_CURL_FUNCTIONS(KOVRIX_CURL_SLOT)
#undef KOVRIX_CURL_SLOT
};

// Loaded and initialised once per process; the loader's text on failure.
std::expected<const Curl*, std::string> load_curl() {
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    Curl curl;
#ifdef _WIN32
#define KOVRIX_CURL_BIND(slot, function) curl.slot = &::function;
#else
#define KOVRIX_CURL_BIND(slot, function)                                       \
  if (auto found = platform::load_function(kCurlLibrary, #function); !found) { \
    return std::unexpected(found.error());                                     \
  } else {                                                                     \
    curl.slot = reinterpret_cast<decltype(curl.slot)>(*found);                 \
  }
#endif
    KOVRIX_CURL_FUNCTIONS(KOVRIX_CURL_BIND)
#undef KOVRIX_CURL_BIND
    if (const CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return std::unexpected(curl.easy_strerror(rc));
    }
    return curl;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// The table, once a client's set-up loaded it: every transfer starts from a ready client.
const Curl& curl() {
  return **load_curl();
}

struct X509StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

}  // namespace

struct ContentClient::Config {
  std::string user_agent;
  // The trusted roots, parsed once: every connection's TLS context shares them.
  std::unique_ptr<X509_STORE, X509StoreFree> roots;
  long connect_timeout_ms = 0;
  long overall_timeout_ms = 0;
  std::chrono::milliseconds stall_timeout{0};
};

namespace {

constexpr std::string_view kUserAgentPrefix = "Kovrix-Codex-Plugin-Installer/";

// libcurl's texts come with the spaces and line ends it likes (its error buffer often ends in a
// space); every one of them enters a message through library_error, trimmed once there, so a
// sentence the page appends after a message is never two spaces away.
std::string trimmed(std::string_view library_text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = library_text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(library_text.substr(first, library_text.find_last_not_of(kSpace) + 1 - first));
}

// A failure of the library, as `row` words it.
InstallerError library_error(const ErrorRow& row, std::string_view library_text) {
  return row(trimmed(library_text));
}

InstallerError http_status_error(long status) {
  const auto phrase = http_reason_phrase(status);
  return kHttpStatus(std::to_string(status) + " " +
                     std::string(phrase.value_or("<unknown status code>")) + ".");
}

struct EasyFree {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// One GET in flight: its body so far and, once a callback refused the answer, why.
struct Transfer {
  Easy easy;
  const DownloadRequest* request = nullptr;
  std::uint64_t limit = 0;
  std::string body;
  bool head_done = false;
  bool finished = false;
  // When the last byte of the answer came, or the request started.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::optional<InstallerError> refusal;
  char error_text[CURL_ERROR_SIZE] = {};
};

// Called per header line. The empty line that ends the final (non-1xx) head is where the
// status and the declared length are judged, before any body byte is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  t.last_byte = std::chrono::steady_clock::now();
  const std::string_view line(data, total);
  if (t.head_done || (line != "\r\n" && line != "\n")) return total;
  long status = 0;
  curl().easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return total;  // an interim answer; the final head follows
  t.head_done = true;
  if (status > 299) {
    t.refusal = http_status_error(status);
    return 0;
  }
  curl_off_t declared = -1;
  curl().easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared >= 0 && static_cast<std::uint64_t>(declared) > t.limit) {
    t.refusal = kDownloadTooLarge();
    return 0;
  }
  // The whole body is kept: one allocation instead of growing (and copying) it piecewise.
  if (declared > 0) t.body.reserve(static_cast<std::size_t>(declared));
  if (t.request->on_head) {
    t.request->on_head(declared >= 0 ? std::optional(static_cast<std::uint64_t>(declared))
                                     : std::nullopt);
  }
  return total;
}

// Called per body chunk; a chunk that would cross the limit is refused, not appended.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  t.last_byte = std::chrono::steady_clock::now();
  if (total > t.limit - t.body.size()) {
    t.refusal = kDownloadTooLarge();
    return 0;
  }
  t.body.append(data, total);
  if (t.request->on_chunk) t.request->on_chunk(total);
  return total;
}

// Puts the client's roots in place of whatever store the connection's TLS context holds.
CURLcode use_roots(CURL*, void* ssl_ctx, void* config) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  curl().set_cert_store(ctx, static_cast<const ContentClient::Config*>(config)->roots.get());
  return CURLE_OK;
}

// A large body arrives in fewer, larger pieces.
constexpr long kReceiveBufferBytes = 256 * 1024;

CURLcode configure(CURL* easy, const ContentClient::Config& config) {
  for (const CURLcode rc : {
           curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
           curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L),
           curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"),
           curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
           curl().easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str()),
           curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, config.connect_timeout_ms),
           curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, config.overall_timeout_ms),
           curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes),
           curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
           curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
           // Only the compiled-in roots, never the system store.
           curl().easy_setopt(easy, CURLOPT_CAINFO, nullptr),
           curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr),
           curl().easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_roots),
           curl().easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &config),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

// Every certificate of the PEM text in one store. A chain is accepted when it ends in any of
// them, as libcurl's own loading of roots does.
std::unique_ptr<X509_STORE, X509StoreFree> parse_roots(std::string_view pem) {
  std::unique_ptr<X509_STORE, X509StoreFree> store(X509_STORE_new());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!store || !bio) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) return nullptr;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509* cert = sk_X509_INFO_value(infos, i)->x509;
    if (cert != nullptr && X509_STORE_add_cert(store.get(), cert) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added == 0) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

Result<std::unique_ptr<Transfer>> start(const ContentClient::Config& config,
                                        const DownloadRequest& request) {
  auto t = std::make_unique<Transfer>();
  t->easy.reset(curl().easy_init());
  t->request = &request;
  t->limit = request.limit;
  if (!t->easy)
    return std::unexpected(
        library_error(kRequestFailed, curl().easy_strerror(CURLE_OUT_OF_MEMORY)));
  CURL* easy = t->easy.get();
  CURLcode rc = configure(easy, config);
  for (const CURLcode next : {
           curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str()),
           curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_text),
           curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
           curl().easy_setopt(easy, CURLOPT_HEADERDATA, t.get()),
           curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
           curl().easy_setopt(easy, CURLOPT_WRITEDATA, t.get()),
           curl().easy_setopt(easy, CURLOPT_PRIVATE, t.get()),
       }) {
    if (rc == CURLE_OK) rc = next;
  }
  if (rc != CURLE_OK)
    return std::unexpected(library_error(kRequestFailed, curl().easy_strerror(rc)));
  return t;
}

// The outcome of a finished transfer.
Result<void> judge(Transfer& t, CURLcode rc) {
  if (t.refusal) return std::unexpected(*t.refusal);
  if (rc == CURLE_OK) return {};
  const std::string text = t.error_text[0] != '\0' ? t.error_text : curl().easy_strerror(rc);
  return std::unexpected(t.head_done ? library_error(kBodyFailed, text)
                                     : library_error(kRequestFailed, text));
}

// A transfer that has waited longer than the stall limit for its next byte, in libcurl's words
// for a time-out.
std::optional<InstallerError> stalled(const Transfer& t, std::chrono::milliseconds limit,
                                      std::chrono::steady_clock::time_point now) {
  if (t.finished || limit.count() == 0 || now - t.last_byte < limit) return std::nullopt;
  const std::string text = "Operation timed out: no data received for " +
                           std::to_string(limit.count()) + " milliseconds";
  return t.head_done ? library_error(kBodyFailed, text) : library_error(kRequestFailed, text);
}

// Detaches every transfer from the multi handle before either is freed.
class Multi {
 public:
  Multi() : multi_(curl().multi_init()) {}
  ~Multi() {
    for (CURL* easy : attached_) curl().multi_remove_handle(multi_, easy);
    curl().multi_cleanup(multi_);
  }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  CURLM* get() const { return multi_; }
  CURLMcode add(CURL* easy) {
    const CURLMcode rc = curl().multi_add_handle(multi_, easy);
    if (rc == CURLM_OK) attached_.push_back(easy);
    return rc;
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> attached_;
};

Result<ContentClient::Config> build_config(const SemVer& installer_version,
                                           const ContentClientOptions& options) {
  if (auto loaded = load_curl(); !loaded)
    return std::unexpected(library_error(kClientFailed, loaded.error()));
  ContentClient::Config config;
  config.user_agent = std::string(kUserAgentPrefix) + installer_version.to_string();
  config.roots =
      parse_roots(std::string(compiled_root_certificates()) + "\n" + options.extra_root_pem);
  if (!config.roots)
    return std::unexpected(library_error(kClientFailed, "no usable root certificate"));
  config.connect_timeout_ms = static_cast<long>(options.connect_timeout.count());
  config.overall_timeout_ms = static_cast<long>(options.overall_timeout.count());
  config.stall_timeout = options.stall_timeout;
  // Applying the settings once proves this libcurl supports all of them.
  const Easy probe(curl().easy_init());
  if (!probe)
    return std::unexpected(library_error(kClientFailed, curl().easy_strerror(CURLE_FAILED_INIT)));
  if (const CURLcode rc = configure(probe.get(), config); rc != CURLE_OK) {
    return std::unexpected(library_error(kClientFailed, curl().easy_strerror(rc)));
  }
  return config;
}

}  // namespace

struct ContentClient::Setup {
  SemVer installer_version;
  ContentClientOptions options;
  std::once_flag once;
  std::optional<Result<Config>> config;
};

Result<const ContentClient::Config*> ContentClient::config() const {
  std::call_once(setup_->once, [this] {
    setup_->config = build_config(setup_->installer_version, setup_->options);
  });
  if (!*setup_->config) return std::unexpected(setup_->config->error());
  return &**setup_->config;
}

ContentClient build_content_client(const SemVer& installer_version,
                                   const ContentClientOptions& options) {
  auto setup = std::make_shared<ContentClient::Setup>();
  setup->installer_version = installer_version;
  setup->options = options;
  return ContentClient(std::move(setup));
}

Result<std::vector<std::string>> download_all(const ContentClient& client,
                                              std::span<const DownloadRequest> requests) {
  auto config = client.config();
  if (!config) return std::unexpected(config.error());
  std::vector<std::unique_ptr<Transfer>> transfers;
  Multi multi;  // declared after the transfers: detached before they are freed
  if (multi.get() == nullptr) {
    return std::unexpected(
        library_error(kRequestFailed, curl().easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  for (const auto& request : requests) {
    auto t = start(**config, request);
    if (!t) return std::unexpected(t.error());
    if (const CURLMcode rc = multi.add((*t)->easy.get()); rc != CURLM_OK) {
      return std::unexpected(library_error(kRequestFailed, curl().multi_strerror(rc)));
    }
    transfers.push_back(std::move(*t));
  }

  std::size_t finished = 0;
  while (finished < transfers.size()) {
    int running = 0;
    if (const CURLMcode rc = curl().multi_perform(multi.get(), &running); rc != CURLM_OK) {
      return std::unexpected(library_error(kRequestFailed, curl().multi_strerror(rc)));
    }
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      if (auto outcome = judge(*t, message->data.result); !outcome) {
        return std::unexpected(outcome.error());
      }
      t->finished = true;
      ++finished;
    }
    const auto stall = (*config)->stall_timeout;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& t : transfers) {
      if (auto failure = stalled(*t, stall, now)) return std::unexpected(*failure);
    }
    if (finished < transfers.size()) {
      // Wakes at least as often as the stall limit needs checking.
      const int wait_ms =
          stall.count() > 0 ? static_cast<int>(std::min<std::int64_t>(stall.count(), 1000)) : 1000;
      if (const CURLMcode rc = curl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
          rc != CURLM_OK) {
        return std::unexpected(library_error(kRequestFailed, curl().multi_strerror(rc)));
      }
    }
  }

  std::vector<std::string> bodies;
  for (auto& t : transfers) bodies.push_back(std::move(t->body));
  return bodies;
}

Result<std::string> download_limited(const ContentClient& client, std::string_view url,
                                     std::uint64_t limit) {
  DownloadRequest request;
  request.url = std::string(url);
  request.limit = limit;
  auto bodies = download_all(client, std::span(&request, 1));
  if (!bodies) return std::unexpected(bodies.error());
  return std::move(bodies->front());
}

}  // namespace kovrix::content
