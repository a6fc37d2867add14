/*
 * Runs HttpsClient against a loopback server that plays back scripted answers and records the
 * requests it gets. The tests queue an answer with add before the request that uses it, then check
 * the response or error and, where it matters, what the server recorded. send returns once the
 * head has arrived, so failures up to the head show in its result, while failures in the body show
 * only in read_all. Gates hold back a head or a body until the test opens them, which fixes the
 * order of events without sleeping. The TLS test first makes its own certificates.
 */
#include "platform/https_client.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/loopback_http_server.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::platform {
namespace {

using std::chrono::milliseconds;
using testing::Gate;
using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;

// Each call builds a new client, with the user agent that the first test looks for in the recorded
// request.
std::shared_ptr<HttpsClient> client() {
  auto c = HttpsClient::build({.user_agent = "Scrivlane/test"});
  EXPECT_TRUE(c);
  return *c;
}

// Reads at most 1 MiB, far more than the bodies checked through it. A failed read is recorded with
// its error text and gives "", so the caller's comparison fails too.
std::string body_of(HttpsResponse& r) {
  auto all = r.read_all(1 << 20);
  EXPECT_TRUE(all) << all.error().text();
  return all.value_or("");
}

TEST(HttpsClientTest, StatusBeforeBodyAndPiecesAsTheyArrive) {
  LoopbackHttpServer server;
  ScriptedAnswer answer;
  // The padding and the capital letters are deliberate: the lookup below uses "x-thing" and
  // expects "value" without the spaces.
  answer.headers = {{"X-Thing", "  value  "}};
  answer.pieces = {{"first ", {}}, {"second", {}}};
  answer.framing = ScriptedAnswer::Framing::Chunked;
  // The gate is held by shared pointer, so the test can still open it after the answer has been
  // queued.
  answer.hold_body = std::make_shared<Gate>();
  server.add(answer);

  HttpsRequest request{
      .method = "POST", .url = server.base_url() + "/chat", .headers = {{"content-type", "text/plain"}}};
  request.body = std::string(5000, 'b');  // big enough for the library to ask for 100-continue
  // The client is a temporary that ends with this statement, so the body is later read with only
  // the response in the test's hands.
  auto response = client()->send(request);
  ASSERT_TRUE(response) << response.error().text();
  // The head is there while the body is still held.
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("x-thing"), "value");
  answer.hold_body->open();
  EXPECT_EQ(body_of(*response), "first second");

  auto recorded = server.requests();
  // Must be an ASSERT, as the lines below index the first element.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/chat");
  EXPECT_EQ(recorded[0].body, request.body);
  EXPECT_EQ(recorded[0].header("user-agent"), "Scrivlane/test");
  // The 5000-byte body must go out without an Expect header.
  EXPECT_EQ(recorded[0].header("expect"), std::nullopt);
}

TEST(HttpsClientTest, RedirectFollowedOnlyWhenAsked) {
  LoopbackHttpServer server;
  ScriptedAnswer moved = ScriptedAnswer::text(307, "", "");
  moved.headers.emplace_back("Location", server.base_url() + "/elsewhere");
  server.add(moved);

  auto not_followed = client()->send({.url = server.base_url() + "/first"});
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status(), 307);
  // One recorded request shows that the Location target was not contacted.
  EXPECT_EQ(server.requests().size(), 1u);

  // The first send used up the queued redirect, so it is queued again, followed by the answer for
  // its target.
  server.add(moved);
  server.add(ScriptedAnswer::text(200, "here"));
  auto followed = client()->send({.url = server.base_url() + "/first", .follow_redirects = true});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(body_of(*followed), "here");
  EXPECT_EQ(server.requests().back().target, "/elsewhere");
}

TEST(HttpsClientTest, RefusedBeforeAnythingIsSent) {
  LoopbackHttpServer server;
  // Queued so that a request which did get out would be answered with 200 and fail the
  // ASSERT_FALSE below.
  server.add(ScriptedAnswer::text(200, "{}"));
  struct Case {
    std::string url;
    HttpHeaders headers;
    std::string expected;
  };
  // Covers two schemes that are not allowed, a URL that does not parse, a line break and a control
  // byte in header values, and a space in a header name. The \x07 escape ends before the "s" of
  // "secret", since that is not a hex digit.
  const Case cases[] = {
      {"file:///etc/passwd", {}, "URL scheme is not allowed: file"},
      {"ftp://127.0.0.1/", {}, "URL scheme is not allowed: ftp"},
      {"no scheme", {}, "invalid URL: no scheme"},
      {server.base_url(),
       {{"authorization", "Bearer sk-secret\r\nX-Evil: 1"}},
       "invalid value for header \"authorization\""},
      {server.base_url(), {{"x-api-key", "sk-\x07secret"}}, "invalid value for header \"x-api-key\""},
      {server.base_url(), {{"bad name", "v"}}, "invalid header name"},
  };
  for (const Case& c : cases) {
    auto r = client()->send({.url = c.url, .headers = c.headers});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().text(), c.expected);
    // Both bad header values contain "secret", so this checks that an error names the header but
    // does not quote its value.
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpsClientTest, BodyEndsAndCuts) {
  LoopbackHttpServer server;
  struct Case {
    ScriptedAnswer::Framing framing;
    bool cut;
    bool fails;
    std::optional<uint64_t> stated;  // the length the answer states
  };
  // The body is "abc" plus "def", 6 bytes. The cut Length case states 106, so 100 bytes never
  // come. Close has no cut case: there the end of the connection is itself the end of the body, so
  // a shortened body cannot be told from a whole one.
  const Case cases[] = {
      {ScriptedAnswer::Framing::Length, false, false, 6},   {ScriptedAnswer::Framing::Length, true, true, 106},
      {ScriptedAnswer::Framing::Chunked, false, false, {}}, {ScriptedAnswer::Framing::Chunked, true, true, {}},
      {ScriptedAnswer::Framing::Close, false, false, {}},
  };
  for (const Case& c : cases) {
    ScriptedAnswer a;
    a.pieces = {{"abc", {}}, {"def", milliseconds(20)}};
    a.framing = c.framing;
    a.cut = c.cut;
    server.add(a);
    auto r = client()->send({.url = server.base_url()});
    ASSERT_TRUE(r) << "a cut body fails after the head, not before";
    // Chunked and Close answers state no length, so none is expected rather than 0.
    EXPECT_EQ(r->content_length(), c.stated);
    auto all = r->read_all(1 << 20);
    EXPECT_EQ(all.has_value(), !c.fails) << static_cast<int>(c.framing) << c.cut;
    if (all) {
      EXPECT_EQ(*all, "abcdef");
    }
  }
}

TEST(HttpsClientTest, LimitsOnHeadBodyAndSilence) {
  LoopbackHttpServer server;
  ScriptedAnswer stalled_head = ScriptedAnswer::text(200, "x");
  stalled_head.hold_head = std::make_shared<Gate>();
  server.add(stalled_head);
  auto head = client()->send({.url = server.base_url(), .head_timeout = milliseconds(200)});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().text(), "timed out waiting for the answer");
  // Opened only after the timeout has been seen; opened earlier, the head could arrive within the
  // 200 ms.
  stalled_head.hold_head->open();

  ScriptedAnswer stalled_body = ScriptedAnswer::text(200, "x");
  stalled_body.hold_body = std::make_shared<Gate>();
  server.add(stalled_body);
  auto body = client()->send({.url = server.base_url(), .body_timeout = milliseconds(200)});
  // The head is not held, so send succeeds and the limit shows in read_all.
  ASSERT_TRUE(body);
  auto read = body->read_all(100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "timed out reading the answer's body");

  // Shares the gate of the previous answer, which is still closed, so this body stalls as well.
  // The different error text tells the silence limit from the limit on the whole body.
  server.add(stalled_body);
  auto silent = client()->send({.url = server.base_url(), .silence_timeout = milliseconds(200)});
  ASSERT_TRUE(silent);
  auto quiet = silent->read_all(100);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text(), "timed out: the server sent nothing");
  stalled_body.hold_body->open();
}

TEST(HttpsClientTest, BoundedReadAndNoServer) {
  LoopbackHttpServer server;
  // 70000 bytes exceed the 65536 limit below by 4464, so the read must stop early and say so. The
  // 502 is still a successful send: a status code is not an error of the client.
  server.add(ScriptedAnswer::text(502, std::string(70000, 'z'), "text/html"));
  auto r = client()->send({.url = server.base_url()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 502);
  bool truncated = false;
  auto part = r->read_all(65536, &truncated);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->size(), 65536u);
  EXPECT_TRUE(truncated);

  auto refused = client()->send({.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(refused);
  // Only some text is required, not a given wording.
  EXPECT_FALSE(refused.error().text().empty());
}

// A test CA and two server certificates it signed, made with the openssl command: one for
// 127.0.0.1 and one for another name.
struct TestCertificates {
  testing::TempDir dir;
  bool made = false;
  TestCertificates() {
    std::string d = dir.path();
    // The subject alternative names are what the client compares with the host it connects to; the
    // two certificates differ in this for the TLS test.
    dir.write("ip.ext", "subjectAltName=IP:127.0.0.1\n");
    dir.write("name.ext", "subjectAltName=DNS:other.example\n");
    std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The commands are joined with &&, so the first that fails gives the whole script a non-zero
    // status.
    std::string script =
        "cd '" + d + "' && openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA && ";
    for (const char* who : {"ip", "name"}) {
      // For "ip" this makes ip.key and ip.csr, and the next command signs the request into ip.pem
      // with the name from ip.ext.
      script += fmt::format("openssl req {1} -keyout {0}.key -out {0}.csr -subj /CN={0} && ", who, key);
      script += fmt::format(
          "openssl x509 -req -in {0}.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out {0}.pem -days 2 -extfile "
          "{0}.ext && ",
          who);
    }
    // Completes the && left at the end by the last command.
    script += "true";
    // The parentheses make the redirection cover the whole chain and not just its last command.
    made = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  std::string operator/(std::string_view name) const { return dir / name; }
};

TEST(HttpsClientTest, TlsWithTheTestAnchorOnly) {
  TestCertificates certs;
  ASSERT_TRUE(certs.made) << "the openssl command could not make the certificates";
  testing::LoopbackHttpServer server(testing::TlsFiles{certs / "ip.pem", certs / "ip.key"});
  server.add(ScriptedAnswer::text(200, "secure"));
  ASSERT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));

  auto anchored = HttpsClient::build({.trust_anchor_file = certs / "ca.pem"});
  ASSERT_TRUE(anchored);
  auto ok = (*anchored)->send({.url = server.base_url() + "/"});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(body_of(*ok), "secure");

  // The system's trust store does not hold the test CA.
  auto system = client()->send({.url = server.base_url() + "/"});
  ASSERT_FALSE(system);

  // Signed by the same CA, so the name is the only ground for refusing it: the certificate says
  // other.example while the client connects to 127.0.0.1.
  testing::LoopbackHttpServer other(testing::TlsFiles{certs / "name.pem", certs / "name.key"});
  other.add(ScriptedAnswer::text(200, "wrong name"));
  auto wrong = (*anchored)->send({.url = other.base_url() + "/"});
  ASSERT_FALSE(wrong);
  // Still the one request from the anchored client: the refused connections delivered none.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(other.requests().empty());

  // An anchor file that does not exist is reported by build, before any request.
  EXPECT_FALSE(HttpsClient::build({.trust_anchor_file = certs / "missing.pem"}));
}

}  // namespace
}  // namespace scrivlane::platform
