#include "platform/updater/updater_session.h"

#include <sys/utsname.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/loopback_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/updater/testing/update_archive.h"
#include "platform/updater/updater_builder.h"
#include "platform/updater/updater_install.h"

namespace scrivlane::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;

constexpr std::string_view kToken = "token secret-token";

std::string this_machine() {
  utsname u{};
  ::uname(&u);
  return u.machine;
}

// Certificates for 127.0.0.1 and for localhost, a signing key, an install folder "app" holding
// the running program 0.16.0, and the endpoint's server A.
struct UpdateWorld {
  testing::TestCertificates certs{{{"ip", "IP:127.0.0.1"}, {"name", "DNS:localhost"}}};
  testing::MinisignKeys keys;
  testing::TempDir dir;
  std::string app = dir / "app";
  std::unique_ptr<LoopbackHttpServer> a;
  milliseconds silence{5000};

  UpdateWorld() {
    fs::create_directories(app + "/bin");
    dir.write("app/bin/scrivlane", "old program");
    dir.write("app/.scrivlane-install", "0.16.0\n");
    if (certs.made) a = server_for_ip();
  }
  std::unique_ptr<LoopbackHttpServer> server_for_ip() const {
    return std::make_unique<LoopbackHttpServer>(testing::TlsFiles{certs / "ip.pem", certs / "ip.key"});
  }
  std::unique_ptr<LoopbackHttpServer> server_for_localhost() const {
    return std::make_unique<LoopbackHttpServer>(testing::TlsFiles{certs / "name.pem", certs / "name.key"});
  }
  std::string endpoint() const { return a->base_url() + "/manifest.json"; }

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.settings.endpoints = {endpoint()};
    o.settings.pubkey = keys.settings_key();
    o.running_version = "0.16.0";
    o.program_path = app + "/bin/scrivlane";
    o.trust_anchor_file = certs / "ca.pem";
    o.connect_limit = milliseconds(5000);
    o.silence_limit = silence;
    return o;
  }
  std::unique_ptr<Updater> updater(UpdaterOptions o) const {
    UpdaterBuilder builder(std::move(o));
    EXPECT_TRUE(builder.add_header("authorization", kToken));
    EXPECT_TRUE(builder.add_header("accept", "application/octet-stream"));
    auto built = builder.build();
    EXPECT_TRUE(built) << built.error().text();
    return built ? std::move(*built) : nullptr;
  }
  std::unique_ptr<Updater> updater() const { return updater(options()); }

  static ScriptedAnswer manifest(std::string version, std::string url, std::string signature_file) {
    nlohmann::json m = {
        {"version", version},
        {"archives", {{this_machine(), {{"url", url}, {"signature", testing::to_base64(signature_file)}}}}}};
    return ScriptedAnswer::text(200, m.dump());
  }
  // An archive answer in pieces of at most 100 bytes.
  static ScriptedAnswer archive_answer(const std::string& bytes,
                                       ScriptedAnswer::Framing framing = ScriptedAnswer::Framing::Length) {
    ScriptedAnswer answer;
    answer.framing = framing;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    for (size_t at = 0; at < bytes.size(); at += 100) answer.pieces.push_back({bytes.substr(at, 100), {}});
    return answer;
  }
  std::vector<std::string> beside() const { return dir.names(); }
};

std::string new_archive() { return testing::make_tar_gz(testing::program_entries("new program")); }

struct Downloaded {
  base::Result<std::string> bytes;
  uint64_t received = 0;
  std::vector<std::optional<uint64_t>> totals;
  bool finished = false;
};

Downloaded download(Updater& updater) {
  Downloaded d{base::fail("not run")};
  d.bytes = updater.download(
      [&](uint64_t n, std::optional<uint64_t> total) {
        d.received += n;
        d.totals.push_back(total);
      },
      [&] { d.finished = true; });
  return d;
}

#define REQUIRE_CERTS(world) ASSERT_TRUE((world).certs.made) << "the openssl command could not make the certificates"

TEST(UpdaterSessionTest, SameOriginInstallCarriesBothHeadersAndReportsTheStatedLength) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/update.tar.gz", w.keys.signature_file(archive)));
  w.a->add(UpdateWorld::archive_answer(archive));
  auto updater = w.updater();
  ASSERT_TRUE(updater);

  auto announced = updater->check();
  ASSERT_TRUE(announced) << announced.error().text();
  EXPECT_EQ(*announced, std::optional<std::string>("0.17.0"));
  Downloaded d = download(*updater);
  ASSERT_TRUE(d.bytes) << d.bytes.error().text();
  EXPECT_EQ(*d.bytes, archive);
  EXPECT_EQ(d.received, archive.size());
  ASSERT_FALSE(d.totals.empty());
  for (auto total : d.totals) EXPECT_EQ(total, std::optional<uint64_t>(archive.size()));
  EXPECT_TRUE(d.finished);
  auto installed = updater->install(*d.bytes);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(testing::read_text(w.app + "/bin/scrivlane"), "new program");

  auto requests = w.a->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/manifest.json");
  EXPECT_EQ(requests[1].target, "/update.tar.gz");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), std::string(kToken));
    EXPECT_EQ(r.header("accept"), "application/octet-stream");
    EXPECT_EQ(r.header("user-agent"), "Scrivlane/0.16.0");
  }
}

TEST(UpdaterSessionTest, AnotherOriginSeesOnlyAccept) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  // A second host, and the endpoint's host on another port.
  auto b = w.server_for_localhost();
  auto c = w.server_for_ip();
  const std::pair<LoopbackHttpServer*, std::string> others[] = {
      {b.get(), "https://localhost:" + std::to_string(b->port())},
      {c.get(), c->base_url()},
  };
  for (const auto& [server, base] : others) {
    SCOPED_TRACE(base);
    w.a->add(UpdateWorld::manifest("0.17.0", base + "/update.tar.gz", w.keys.signature_file(archive)));
    server->add(UpdateWorld::archive_answer(archive));
    auto updater = w.updater();
    ASSERT_TRUE(updater->check());
    Downloaded d = download(*updater);
    ASSERT_TRUE(d.bytes) << d.bytes.error().text();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("authorization"), std::nullopt);
    EXPECT_EQ(server->requests()[0].header("accept"), "application/octet-stream");
  }
  for (const auto& r : w.a->requests()) EXPECT_EQ(r.header("authorization"), std::string(kToken));
}

TEST(UpdaterSessionTest, ARedirectToAnotherHostInstallsWithoutTheToken) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  auto b = w.server_for_localhost();
  std::string b_base = "https://localhost:" + std::to_string(b->port());
  w.a->add(
      UpdateWorld::manifest("0.17.0", w.a->base_url() + "/releases/update.tar.gz", w.keys.signature_file(archive)));
  ScriptedAnswer moved = ScriptedAnswer::text(302, "", "");
  moved.headers = {{"Location", b_base + "/storage/update.tar.gz"}};
  w.a->add(moved);
  b->add(UpdateWorld::archive_answer(archive));

  auto updater = w.updater();
  ASSERT_TRUE(updater->check());
  Downloaded d = download(*updater);
  ASSERT_TRUE(d.bytes) << d.bytes.error().text();
  ASSERT_TRUE(updater->install(*d.bytes));
  EXPECT_EQ(testing::read_text(w.app + "/bin/scrivlane"), "new program");

  ASSERT_EQ(w.a->requests().size(), 2u);
  EXPECT_EQ(w.a->requests()[1].header("authorization"), std::string(kToken));
  ASSERT_EQ(b->requests().size(), 1u);
  EXPECT_EQ(b->requests()[0].target, "/storage/update.tar.gz");
  EXPECT_EQ(b->requests()[0].header("authorization"), std::nullopt);
  EXPECT_EQ(b->requests()[0].header("accept"), "application/octet-stream");
}

TEST(UpdaterSessionTest, RedirectsAreCheckedAndCounted) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  struct Case {
    const char* location;
    const char* message;
    size_t requests;  // at A, the manifest's included
  };
  const Case cases[] = {
      {"/again", "more than 5 redirects", 7},
      {"http://example.com/update.tar.gz", "not https", 2},
      {"https://user@127.0.0.1:1/x", "user info", 2},
      {"https://127.0.0.1:1\\@localhost/x", "backslash", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    w.a = w.server_for_ip();
    w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/update.tar.gz", w.keys.signature_file(archive)));
    ScriptedAnswer moved = ScriptedAnswer::text(302, "", "");
    moved.headers = {{"Location", c.location}};
    w.a->add(moved);
    auto updater = w.updater();
    ASSERT_TRUE(updater->check());
    Downloaded d = download(*updater);
    ASSERT_FALSE(d.bytes);
    EXPECT_TRUE(d.bytes.error().has_code("update-install")) << d.bytes.error().text();
    EXPECT_NE(d.bytes.error().text().find(c.message), std::string::npos) << d.bytes.error().text();
    EXPECT_EQ(w.a->requests().size(), c.requests);
  }
}

TEST(UpdaterSessionTest, ManifestRefusalsDownloadNothing) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string sig = w.keys.signature_file("x");
  std::string port = std::to_string(w.a->port());
  nlohmann::json other_machine = {
      {"version", "0.17.0"},
      {"archives", {{"no-such-machine", {{"url", "https://127.0.0.1/x"}, {"signature", "AA=="}}}}}};
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* message;
  };
  const Case cases[] = {
      {"backslash before another host",
       UpdateWorld::manifest("0.17.0", "https://127.0.0.1:" + port + "\\@localhost:" + port + "/x", sig), "backslash"},
      {"user info", UpdateWorld::manifest("0.17.0", "https://me:pw@127.0.0.1:" + port + "/x", sig), "user info"},
      {"not https", UpdateWorld::manifest("0.17.0", "http://example.com/x", sig), "not https"},
      {"another scheme", UpdateWorld::manifest("0.17.0", "ftp://127.0.0.1/x", sig), "not https"},
      {"not absolute", UpdateWorld::manifest("0.17.0", "/update.tar.gz", sig), "cannot be read"},
      {"answered 404", ScriptedAnswer::text(404, "{}"), "Manifest request failed with status: 404"},
      {"not JSON", ScriptedAnswer::text(200, "{\"version\":"), "not JSON"},
      {"an array", ScriptedAnswer::text(200, "[]"), "not a JSON object"},
      {"no version", ScriptedAnswer::text(200, "{\"archives\":{}}"), "\"version\""},
      {"no archive for this machine", ScriptedAnswer::text(200, other_machine.dump()), "no archive for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.a = w.server_for_ip();
    w.a->add(c.answer);
    auto checked = w.updater()->check();
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().has_code("update-manifest")) << checked.error().text();
    EXPECT_NE(checked.error().text().find(c.message), std::string::npos) << checked.error().text();
    EXPECT_EQ(w.a->requests().size(), 1u);
  }
}

TEST(UpdaterSessionTest, NoNewerVersionIsNoUpdate) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  for (const char* version : {"0.16.0", "0.15.9", "0.16"}) {
    SCOPED_TRACE(version);
    w.a = w.server_for_ip();
    w.a->add(UpdateWorld::manifest(version, w.a->base_url() + "/u.tar.gz", w.keys.signature_file("x")));
    auto updater = w.updater();
    auto checked = updater->check();
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(*checked, std::nullopt);
    auto d = download(*updater);
    ASSERT_FALSE(d.bytes);
    EXPECT_EQ(w.a->requests().size(), 1u);
  }
}

// Each bad download fails as "update-install" and installs nothing.
TEST(UpdaterSessionTest, BadDownloadsInstallNothing) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  w.silence = milliseconds(300);
  std::string archive = new_archive();
  testing::MinisignKeys other;
  std::string flipped = archive;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string good_sig = w.keys.signature_file(archive);
  std::string altered_comment = good_sig;
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string unknown_algorithm = w.keys.signature_file(archive);
  {
    std::string encoded = unknown_algorithm.substr(unknown_algorithm.find('\n') + 1);
    encoded = encoded.substr(0, encoded.find('\n'));
    std::string raw = "XX" + w.keys.key_id + std::string(64, 'z');
    unknown_algorithm.replace(unknown_algorithm.find(encoded), encoded.size(), testing::to_base64(raw));
  }
  ScriptedAnswer cut = UpdateWorld::archive_answer(archive);
  cut.cut = true;
  ScriptedAnswer stalled = UpdateWorld::archive_answer(archive);
  stalled.pieces[1].delay = milliseconds(3000);
  ScriptedAnswer missing = ScriptedAnswer::text(404, "Not Found", "text/plain");

  struct Case {
    const char* name;
    std::string signature;
    ScriptedAnswer answer;
    const char* message;
  };
  const Case cases[] = {
      {"another key", other.signature_file(archive), UpdateWorld::archive_answer(archive), "another key"},
      {"another key with our key id",
       [&] {
         testing::MinisignKeys forged;
         forged.key_id = w.keys.key_id;
         return forged.signature_file(archive);
       }(),
       UpdateWorld::archive_answer(archive), "does not verify"},
      {"a flipped byte", good_sig, UpdateWorld::archive_answer(flipped), "does not verify"},
      {"an altered trusted comment", altered_comment, UpdateWorld::archive_answer(archive), "trusted comment"},
      {"an unknown algorithm", unknown_algorithm, UpdateWorld::archive_answer(archive), "algorithm"},
      {"shorter than its length", good_sig, cut, ""},
      {"stalled", good_sig, stalled, "timed out"},
      {"answered 404", good_sig, missing, "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.a = w.server_for_ip();
    w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/update.tar.gz", c.signature));
    w.a->add(c.answer);
    auto before = testing::snapshot_tree(w.app);
    auto updater = w.updater();
    ASSERT_TRUE(updater->check());
    Downloaded d = download(*updater);
    ASSERT_FALSE(d.bytes);
    EXPECT_TRUE(d.bytes.error().has_code("update-install")) << d.bytes.error().text();
    EXPECT_NE(d.bytes.error().text().find(c.message), std::string::npos) << d.bytes.error().text();
    EXPECT_EQ(testing::snapshot_tree(w.app), before);
    EXPECT_EQ(w.beside(), (std::vector<std::string>{"app"}));
  }
}

TEST(UpdaterSessionTest, AnArchiveWithoutLengthAndTheDirectSignatureInstall) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/u.tar.gz", w.keys.signature_file(archive, "Ed")));
  w.a->add(UpdateWorld::archive_answer(archive, ScriptedAnswer::Framing::Chunked));
  auto updater = w.updater();
  ASSERT_TRUE(updater->check());
  Downloaded d = download(*updater);
  ASSERT_TRUE(d.bytes) << d.bytes.error().text();
  EXPECT_EQ(d.received, archive.size());
  for (auto total : d.totals) EXPECT_EQ(total, std::nullopt);
  ASSERT_TRUE(updater->install(*d.bytes));
}

// The signer and the verifier must not share a misreading of the format: an archive signed by the
// minisign program installs.
TEST(UpdaterSessionTest, AnArchiveSignedByTheMinisignProgramInstalls) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  std::string archive = new_archive();
  std::string file = w.dir.write("update.tar.gz", archive);
  std::string script = "cd '" + w.dir.path() +
                       "' && minisign -G -W -p key.pub -s key.sec && minisign -S -s key.sec -m update.tar.gz -t "
                       "'Scrivlane 0.17.0'";
  ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "the minisign program failed";
  std::string signature = testing::read_text(file + ".minisig");
  ASSERT_NE(signature.find("trusted comment: Scrivlane 0.17.0"), std::string::npos);
  UpdaterOptions o = w.options();
  o.settings.pubkey = testing::to_base64(testing::read_text(w.dir / "key.pub"));
  fs::remove(file);
  fs::remove(file + ".minisig");
  fs::remove(w.dir / "key.pub");
  fs::remove(w.dir / "key.sec");

  w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/update.tar.gz", signature));
  w.a->add(UpdateWorld::archive_answer(archive));
  auto updater = w.updater(o);
  ASSERT_TRUE(updater);
  ASSERT_TRUE(updater->check());
  Downloaded d = download(*updater);
  ASSERT_TRUE(d.bytes) << d.bytes.error().text();
  ASSERT_TRUE(updater->install(*d.bytes));
  EXPECT_EQ(testing::read_text(w.app + "/bin/scrivlane"), "new program");

  // The same file signed by our key does not pass for minisign's.
  w.a = w.server_for_ip();
  w.a->add(UpdateWorld::manifest("0.17.0", w.a->base_url() + "/update.tar.gz", w.keys.signature_file(archive)));
  w.a->add(UpdateWorld::archive_answer(archive));
  o.settings.endpoints = {w.endpoint()};
  updater = w.updater(o);
  ASSERT_TRUE(updater->check());
  EXPECT_FALSE(download(*updater).bytes);
}

TEST(UpdaterBuilderTest, RefusesAllButOneEndpointAKeyAndAnInstallFolder) {
  UpdateWorld w;
  REQUIRE_CERTS(w);
  testing::TempDir other;
  fs::create_directories(other / "tree/bin");
  other.write("tree/bin/scrivlane", "");
  other.write("tree/.scrivlane-install", "");
  other.write("tree/CMakeCache.txt", "");
  fs::create_directories(other / "plain/bin");
  other.write("plain/bin/scrivlane", "");
  other.write("loose/scrivlane", "");

  struct Case {
    const char* name;
    std::function<void(UpdaterOptions&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no endpoint", [](UpdaterOptions& o) { o.settings.endpoints.clear(); }, "exactly one endpoint"},
      {"two endpoints", [](UpdaterOptions& o) { o.settings.endpoints.push_back(o.settings.endpoints[0]); },
       "exactly one endpoint"},
      {"http endpoint", [](UpdaterOptions& o) { o.settings.endpoints = {"http://example.com/m.json"}; }, "not https"},
      {"endpoint with user info", [](UpdaterOptions& o) { o.settings.endpoints = {"https://u@example.com/m.json"}; },
       "user info"},
      {"key not Base64", [](UpdaterOptions& o) { o.settings.pubkey = "not base64!"; }, "public key"},
      {"key not minisign", [](UpdaterOptions& o) { o.settings.pubkey = testing::to_base64("hello\nworld\n"); },
       "public key"},
      {"key of another algorithm",
       [](UpdaterOptions& o) {
         o.settings.pubkey = testing::to_base64("untrusted comment: k\n" + testing::to_base64(std::string(42, 'x')));
       },
       "Ed25519"},
      {"program below /usr", [](UpdaterOptions& o) { o.program_path = "/usr/bin/scrivlane"; }, "/usr"},
      {"program in a build tree", [&](UpdaterOptions& o) { o.program_path = other / "tree/bin/scrivlane"; },
       "build tree"},
      {"no marker", [&](UpdaterOptions& o) { o.program_path = other / "plain/bin/scrivlane"; }, ".scrivlane-install"},
      {"not in bin", [&](UpdaterOptions& o) { o.program_path = other / "loose/scrivlane"; }, "bin folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterOptions o = w.options();
    c.change(o);
    auto built = UpdaterBuilder(std::move(o)).build();
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().has_code("update-builder")) << built.error().text();
    EXPECT_NE(built.error().text().find(c.message), std::string::npos) << built.error().text();
  }

  {  // http to a loopback address is allowed
    UpdaterOptions o = w.options();
    o.settings.endpoints = {"http://127.0.0.1:1/m.json"};
    EXPECT_TRUE(UpdaterBuilder(std::move(o)).build());
  }

  UpdaterBuilder builder(w.options());
  auto refused = builder.add_header("authorization", "token secret\x01token");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has_code("update-builder"));
  EXPECT_EQ(refused.error().text().find("secret"), std::string::npos) << refused.error().text();
  EXPECT_FALSE(builder.add_header("bad name", "x"));
}

}  // namespace
}  // namespace scrivlane::platform
