/*
 * Checks the catalogue against a key store held in memory and an HTTP server on the loopback
 * address, so no real key or provider is needed. Answers are queued on the server before the call
 * that uses them, and the requests it recorded are then looked up by index in the order they came.
 * Failures are compared by their whole detail text or, where the rest may vary, by its start.
 * Codex is covered through its element parser alone, without starting a server.
 */
#include "engines/model_catalogue.h"

#include <gtest/gtest.h>

#include "platform/testing/loopback_http_server.h"
#include "platform/testing/memory_secret_store.h"
#include "settings/api_keys.h"

namespace scrivlane::engines {
namespace {

using settings::AgentKind;

TEST(ModelCatalogueTest, FixedListAndKeyReads) {
  platform::testing::ScopedMemorySecretStore keys;
  const std::string service(settings::kKeychainService);

  auto claude = list_provider_models(AgentKind::ClaudeCode, "");
  ASSERT_TRUE(claude.has_value());
  ASSERT_EQ(claude->size(), 3u);
  const std::vector<std::string> efforts = {"low", "medium", "high", "xhigh", "max"};
  const char* ids[] = {"haiku", "sonnet", "opus"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*claude)[i], (settings::ProviderModel{ids[i], ids[i], efforts, ""}));
  // Zero reads shows that the fixed list is answered without going to the key store.
  EXPECT_EQ(keys->reads(), 0);

  // The missing key ends the call before a request is built, so the empty base URL does not lead
  // to the real provider.
  auto no_key = list_provider_models(AgentKind::AnthropicApi, "");
  EXPECT_EQ(no_key.error(), ipc::V2CommandError::with_detail("read-failed", "no API key saved"));
  keys->put(service, "anthropic", "sk");
  // With a key saved the call goes on to the network. Nothing is expected to listen on port 1, so
  // the request itself fails.
  auto unreachable = list_provider_models(AgentKind::AnthropicApi, "http://127.0.0.1:1");
  EXPECT_EQ(unreachable.error().code, "read-failed");
  EXPECT_TRUE(unreachable.error().detail->starts_with("Request failed: ")) << *unreachable.error().detail;
  EXPECT_TRUE(list_provider_models(AgentKind::OpenaiCompatible, "http://127.0.0.1:1/v1")
                  .error()
                  .detail->starts_with("Request failed: "));

  // The failing store wins over the saved Anthropic key, and the OpenAI kind fails too, although
  // it accepts a missing key.
  keys->fail_reads(platform::SecretStatus::failed(2, "bus gone"));
  EXPECT_EQ(list_provider_models(AgentKind::AnthropicApi, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "bus gone"));
  EXPECT_EQ(list_provider_models(AgentKind::OpenaiCompatible, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "bus gone"));
  EXPECT_TRUE(list_provider_models(AgentKind::ClaudeCode, "").has_value());
}

using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedAnswer;

TEST(ModelCatalogueTest, ProviderListsAgainstTheServer) {
  platform::testing::ScopedMemorySecretStore keys;
  const std::string service(settings::kKeychainService);
  LoopbackHttpServer server;
  // The elements try the parser's branches: no capabilities gives all five efforts, "low" with 1
  // instead of true is left out, an empty effort object gives none, and the numeric id and the
  // bare string are skipped.
  server.add(ScriptedAnswer::text(200, R"({"data":[
      {"id":"plain"},
      {"id":"two","display_name":"Two","capabilities":{"effort":{"high":{"supported":true},"max":{"supported":true},"low":{"supported":1}}}},
      {"id":"none","capabilities":{"effort":{}}},
      {"id":3},"skip"]})"));
  keys->put(service, "anthropic", "sk-a");
  auto anthropic = list_provider_models(AgentKind::AnthropicApi, server.base_url());
  ASSERT_TRUE(anthropic) << *anthropic.error().detail;
  const std::vector<std::string> all = {"low", "medium", "high", "xhigh", "max"};
  EXPECT_EQ(*anthropic,
            (std::vector<settings::ProviderModel>{
                {"plain", "plain", all, ""}, {"two", "Two", {"high", "max"}, ""}, {"none", "none", {}, ""}}));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/models?limit=100");
  EXPECT_EQ(request.header("x-api-key"), "sk-a");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("user-agent"), "Scrivlane/0.16.0");

  // No OpenAI key: no authorization; ids sorted by bytes; invalid UTF-8 replaced.
  server.add(ScriptedAnswer::text(
      200, "{\"data\":[{\"id\":\"b\"},{\"id\":\"ab\"},{\"id\":\"B\"},{\"id\":\"a\"},{\"id\":\"x\xff\"}]}"));
  auto openai = list_provider_models(AgentKind::OpenaiCompatible, server.base_url() + "/v1");
  ASSERT_TRUE(openai) << *openai.error().detail;
  std::vector<std::string> ids;
  for (const auto& m : *openai) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "ab", "b", "x\uFFFD"}));
  EXPECT_EQ(server.requests().at(1).target, "/v1/models");
  EXPECT_EQ(server.requests().at(1).header("authorization"), std::nullopt);
  keys->put(service, "openai", "sk-o");
  // A 200 answer without "data" is an empty list, not a failure.
  server.add(ScriptedAnswer::text(200, R"({"object":"list"})"));
  EXPECT_EQ(list_provider_models(AgentKind::OpenaiCompatible, server.base_url()).value(),
            std::vector<settings::ProviderModel>{});
  EXPECT_EQ(server.requests().at(2).header("authorization"), "Bearer sk-o");
}

TEST(ModelCatalogueTest, FetchFailures) {
  LoopbackHttpServer server;
  // Queues one answer, fetches it and returns the detail text for the caller to compare, after
  // checking that the code is "read-failed".
  auto fail = [&](ScriptedAnswer answer) {
    server.add(std::move(answer));
    auto r = fetch_model_list(server.base_url() + "/models", {});
    EXPECT_FALSE(r);
    EXPECT_EQ(r ? "" : r.error().code, "read-failed");
    return r ? std::string() : *r.error().detail;
  };
  auto closed = [](int status, std::string body) {
    ScriptedAnswer a = ScriptedAnswer::text(status, std::move(body), "text/html");
    a.framing = ScriptedAnswer::Framing::Close;
    return a;
  };
  const std::string page = "<html>" + std::string(600, 'p') + "</html>";
  const std::string huge_page = "<html>" + std::string(16 << 20, 'p') + "</html>";
  struct Case {
    ScriptedAnswer answer;
    std::string detail;
  };
  // The message keeps 400 bytes of the page: "<html>" and 394 of the letters. The blank body is
  // one byte over the limit of 16,777,216.
  const Case cases[] = {
      {ScriptedAnswer::text(502, page, "text/html"), "HTTP 502: " + page.substr(0, 400)},
      // The status is told before the size: an error page above the bound is still an HTTP error.
      {closed(502, huge_page), "HTTP 502: " + huge_page.substr(0, 400)},
      {closed(200, std::string((16 << 20) + 1, ' ')), "model list larger than 16 MiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(fail(c.answer), c.detail);
  EXPECT_TRUE(fail(ScriptedAnswer::text(200, "not json")).starts_with("unreadable model list: "));

  // The limit is shared by the whole process, so the old value is kept and put back at the end;
  // 200 ms keeps the two waits short.
  auto previous = set_model_list_timeout_for_testing(std::chrono::milliseconds(200));
  ScriptedAnswer head = ScriptedAnswer::text(200, "{}");
  // The server gets a copy of the answer that shares this gate, so opening it here after the
  // timeout releases the copy being held.
  head.hold_head = std::make_shared<platform::testing::Gate>();
  EXPECT_EQ(fail(head), "Request failed: timed out waiting for the answer");
  head.hold_head->open();
  ScriptedAnswer body = ScriptedAnswer::text(200, "{}");
  body.hold_body = std::make_shared<platform::testing::Gate>();
  EXPECT_EQ(fail(body), "timed out reading the answer's body");
  body.hold_body->open();
  set_model_list_timeout_for_testing(previous);
}

TEST(ModelCatalogueTest, CodexElements) {
  auto parse = [](std::string_view text) { return parse_codex_models(base::Json::parse(text)); };
  EXPECT_EQ(parse(R"({"id":"h","hidden":true})"), std::nullopt);
  EXPECT_EQ(parse(R"({"hidden":false})"), std::nullopt);
  // The number 1 is not the boolean true, so this model is not hidden, and its missing name falls
  // back to the id.
  EXPECT_EQ(parse(R"({"id":"m","hidden":1})"), (settings::ProviderModel{"m", "m", {}, ""}));
  EXPECT_EQ(parse(R"({"id":"m","displayName":"M","defaultReasoningEffort":"low",
                      "supportedReasoningEfforts":[{"reasoningEffort":"low"},{"x":1},{"reasoningEffort":"high"}]})"),
            (settings::ProviderModel{"m", "M", {"low", "high"}, "low"}));
}

}  // namespace
}  // namespace scrivlane::engines
