/*
 * Runs single and grouped downloads against a scripted local HTTPS server and checks the returned
 * bytes or the error. A test scripts replies by path, builds a client that trusts the server's
 * root, downloads and compares. Error texts that are fixed in full go through expect_error, while
 * those ending in a library's words go through expect_prefix, which checks the fixed start and the
 * form of the rest. Tests with stalled replies shorten the overall time-out, so waiting where the
 * client should have given up shows as a different error instead of a long hang.
 */
#include "content/download.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/scripted_server.hpp"

namespace kovrix {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScriptedServer;
using test::SilentPort;

// 64 KiB, small enough to build bodies of exactly the limit and one byte more. The 32 MiB limit
// below is used with a declared length alone, so no body of that size is made.
constexpr std::uint64_t kManifestLimit = 65536;
constexpr std::uint64_t kArchiveLimit = 33554432;

// A null server leaves the extra root unset, and such a client refuses the scripted server's
// certificate. The version given here is the one the User-Agent check expects.
content::ContentClient client_for(const ScriptedServer* server,
                                  std::chrono::milliseconds overall = 20s,
                                  std::chrono::milliseconds connect = 10s) {
  content::ContentClientOptions options;
  options.connect_timeout = connect;
  options.overall_timeout = overall;
  if (server != nullptr) options.extra_root_pem = server->root_pem();
  return content::build_content_client(*parse_semver("1.5.0"), options);
}

// Byte i is i * 31 + 7 cut to eight bits: 7, 38, 69, and at i = 9 the value 286 wraps to 30. The
// pattern repeats after 256 bytes, so a lost or repeated 1000-byte chunk changes the content as
// well as the length.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31 + 7);
  return body;
}

// The ASSERT guards the reads of error() below it and leaves just this helper; the calling test
// goes on with its next check.
void expect_error(const Result<std::string>& result, std::string_view code,
                  std::string_view message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().message, message);
  EXPECT_TRUE(result.error().details.empty());
}

void expect_prefix(const Result<std::string>& result, std::string_view code,
                   std::string_view prefix) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, code);
  EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
  // A message equal to the prefix would tell the user that something failed but not what.
  EXPECT_GT(result.error().message.size(), prefix.size()) << "no library text";
  // The page appends its own sentence after the message, one space away.
  const std::string_view library_text =
      std::string_view(result.error().message).substr(prefix.size());
  // Texts such as "timed out\n" or "no  route" fail here. The quotes in the output make a stray
  // space at either end visible.
  EXPECT_FALSE(library_text.starts_with(' ') || library_text.ends_with(' ') ||
               library_text.ends_with('\n') || library_text.contains("  "))
      << '"' << library_text << '"';
}

constexpr std::string_view kTooLarge = "Ответ content server превышает допустимый размер.";

TEST(DownloadTest, LimitIsInclusiveWithDeclaredLengthAndChunked) {
  ScriptedServer server;
  // Neither large size is a multiple of the chunk size: 65536 is 65 chunks of 1000 and 536 bytes
  // more, so the chunked body crosses the limit inside its last chunk and not at a chunk border.
  for (const std::size_t size : {65536, 65537, 0}) {
    server.reply("/declared/" + std::to_string(size), Reply::whole(body_of(size)));
    server.reply("/chunked/" + std::to_string(size), Reply::chunked(body_of(size), 1000));
  }
  const auto client = client_for(&server);
  for (const std::string mode : {"/declared/", "/chunked/"}) {
    SCOPED_TRACE(mode);
    const auto exact =
        content::download_limited(client, server.url(mode + "65536"), kManifestLimit);
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(*exact, body_of(65536));
    // One byte over the limit gives the same error in both modes, although a chunked reply
    // announces no total and has to be counted as it arrives.
    expect_error(content::download_limited(client, server.url(mode + "65537"), kManifestLimit),
                 "content_download_too_large", kTooLarge);
    const auto empty = content::download_limited(client, server.url(mode + "0"), kManifestLimit);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
  }
}

TEST(DownloadTest, DeclaredLengthOverTheLimitIsRefusedBeforeTheBody) {
  // The server sends 1 KiB of the declared 40,000,000 bytes and then stalls: reading the body
  // would end in the overall time-out instead of the size refusal.
  ScriptedServer server;
  // 40,000,000 is above the limit of 33,554,432 while the 1,024 bytes sent are far below it, so
  // the declared length alone can cause the refusal.
  server.reply("/archive", Reply::stalled(body_of(1024), 40000000));
  expect_error(
      content::download_limited(client_for(&server, 3s), server.url("/archive"), kArchiveLimit),
      "content_download_too_large", kTooLarge);
}

TEST(DownloadTest, NonSuccessStatusesAreRefusedWithTheirReasonPhrase) {
  ScriptedServer server;
  server.reply("/moved", Reply::redirect("/target"));
  server.reply("/target", Reply::whole("followed"));
  const auto client = client_for(&server);
  expect_error(content::download_limited(client, server.url("/moved"), kManifestLimit),
               "content_http_error", "Content server вернул HTTP 302 Found.");
  // The error alone would not show that the redirect target was left unrequested.
  EXPECT_EQ(server.hits("/target"), 0);

  // 304 is an error here too, since the caller expects a body. The last two statuses have no
  // standard phrase and get the placeholder text.
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "Content server вернул HTTP 404 Not Found."},
      {500, "Content server вернул HTTP 500 Internal Server Error."},
      {304, "Content server вернул HTTP 304 Not Modified."},
      {599, "Content server вернул HTTP 599 <unknown status code>."},
      {520, "Content server вернул HTTP 520 <unknown status code>."},
  };
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    const std::string path = "/status/" + std::to_string(status);
    server.reply(path, Reply::whole("error page", status));
    expect_error(content::download_limited(client, server.url(path), kManifestLimit),
                 "content_http_error", message);
  }
}

// Success is not tied to status 200, and a 204 reply without a body gives an empty string rather
// than an error.
TEST(DownloadTest, SuccessStatusesReturnTheBody) {
  ScriptedServer server;
  server.reply("/empty", Reply::whole("", 204));
  server.reply("/partial", Reply::whole("body", 203));
  const auto client = client_for(&server);
  const auto empty = content::download_limited(client, server.url("/empty"), kManifestLimit);
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(*empty, "");
  const auto partial = content::download_limited(client, server.url("/partial"), kManifestLimit);
  ASSERT_TRUE(partial.has_value()) << partial.error().message;
  EXPECT_EQ(*partial, "body");
}

TEST(DownloadTest, SendsOnlyTheUserAgentAndNoContentCoding) {
  ScriptedServer server;
  server.reply("/feed", Reply::whole("ok"));
  ASSERT_TRUE(content::download_limited(client_for(&server), server.url("/feed"), kManifestLimit));
  // The whole map is compared, so an added header such as Accept-Encoding fails the test as surely
  // as a missing one.
  EXPECT_EQ(server.headers("/feed"), (std::map<std::string, std::string>{
                                         {"Accept", "*/*"},
                                         {"Host", "127.0.0.1:" + std::to_string(server.port())},
                                         {"User-Agent", "Kovrix-Codex-Plugin-Installer/1.5.0"}}));
}

// The reply has begun when the time-out strikes, so the text speaks of an interrupted download,
// under the same code as a request that got no reply.
TEST(DownloadTest, StalledBodyEndsWithTheInterruptedMessage) {
  ScriptedServer server;
  server.reply("/stall", Reply::stalled("partial"));
  expect_prefix(
      content::download_limited(client_for(&server, 3s), server.url("/stall"), kManifestLimit),
      "content_network_error", "Загрузка обновления прервана: ");
}

TEST(DownloadTest, UnreachableServersEndWithTheRequestMessage) {
  const std::string prefix = "Не удалось получить обновление плагина: ";
  // No extra root is needed, as no handshake completes in this test. The 300 ms connect limit
  // keeps attempts without an answer short.
  const auto client = client_for(nullptr, 20s, 300ms);
  expect_prefix(content::download_limited(
                    client, "https://127.0.0.1:" + std::to_string(SilentPort::closed_port()) + "/x",
                    kManifestLimit),
                "content_network_error", prefix);

  // Plain HTTP is never spoken, not even to a port that would answer.
  const SilentPort plain;
  expect_prefix(
      content::download_limited(client, "http://127.0.0.1:" + std::to_string(plain.port()) + "/x",
                                kManifestLimit),
      "content_network_error", prefix);

  // TCP connects, TLS never starts.
  const SilentPort silent;
  expect_prefix(
      content::download_limited(client, "https://127.0.0.1:" + std::to_string(silent.port()) + "/x",
                                kManifestLimit),
      "content_network_error", prefix);
}

// Both downloads ask the same server for the same path; the extra root is the sole difference
// between failure and success.
TEST(DownloadTest, ServerCertificateNeedsATrustedRoot) {
  ScriptedServer server;
  server.reply("/feed", Reply::whole("ok"));
  expect_prefix(content::download_limited(client_for(nullptr), server.url("/feed"), kManifestLimit),
                "content_network_error", "Не удалось получить обновление плагина: ");
  EXPECT_TRUE(content::download_limited(client_for(&server), server.url("/feed"), kManifestLimit));
}

TEST(DownloadTest, AllAtOnceEndsAtTheFirstFailure) {
  ScriptedServer server;
  server.reply("/stall", Reply::stalled(""));
  server.reply("/missing", Reply::whole("", 404));
  server.reply("/ok/first", Reply::whole("first"));
  server.reply("/ok/second", Reply::whole("second"));
  const auto client = client_for(&server, 5s);
  // The stalled download comes first: waiting for it would end in its time-out instead.
  const std::vector<content::DownloadRequest> failing = {{server.url("/stall"), kManifestLimit},
                                                         {server.url("/missing"), 1024}};
  // The second request fails with its 404 at once, and that error must come back while the first
  // request is still open.
  const auto failed = content::download_all(client, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Content server вернул HTTP 404 Not Found.");

  const std::vector<content::DownloadRequest> both = {{server.url("/ok/first"), kManifestLimit},
                                                      {server.url("/ok/second"), 1024}};
  const auto bodies = content::download_all(client, both);
  ASSERT_TRUE(bodies.has_value()) << bodies.error().message;
  // Bodies stand in the order of the requests, whichever download finishes first.
  EXPECT_EQ(*bodies, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace kovrix
