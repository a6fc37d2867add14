#include "ipc/command_wrapper.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_shell.h"
#include "platform/testing/invocation.h"

namespace scrivlane::ipc {
namespace {

using nlohmann::json;
using platform::testing::CapturedAnswer;

base::Result<json> read_any(const base::Json& value) { return value; }

struct Counted {
  int calls = 0;
};

// Serves "test_echo" through the wrapper: the body answers whatever the payload asks for.
CapturedAnswer call(json args, std::string webview = "main") {
  platform::testing::FakeShell shell;
  shell.states().manage(std::make_shared<Counted>());
  auto handler = serve_command(read_any, [](const CommandContext& context, const V2CommandEnvelope<json>& envelope) {
    auto counted = context.state<Counted>("counted");
    if (!counted) return CommandAnswer<std::string>(std::unexpected(std::move(counted.error())));
    ++(*counted)->calls;
    const json& p = envelope.payload;
    if (p == "labels") {
      return CommandAnswer<std::string>(json(std::string(context.command) + " " + std::string(context.window_label) +
                                             "/" + std::string(context.webview_label))
                                            .dump());
    }
    if (p == "missing") {
      auto none = context.state<json>("nothing");
      return CommandAnswer<std::string>(std::unexpected(std::move(none.error())));
    }
    if (p.is_object()) {
      return CommandAnswer<std::string>(std::unexpected(V2CommandError{
          p.value("code", ""), p.contains("detail") ? std::optional<std::string>(p["detail"]) : std::nullopt,
          p.contains("data") ? std::optional<json>(p["data"]) : std::nullopt}));
    }
    return CommandAnswer<std::string>(p.dump());
  });
  CapturedAnswer answer;
  handler(platform::testing::make_invocation("test_echo", std::move(args), answer, "main", std::move(webview)),
          shell);
  EXPECT_TRUE(answer.answered);
  return answer;
}

json envelope(json payload) { return {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", payload}}}}; }

TEST(CommandWrapper, EnvelopeRefusalsUseTheShellTextsAndTheBodyIsAnsweredFromItsResult) {
  const std::string prefix = "invalid args `envelope` for command `test_echo`: ";
  const struct {
    json args;
    bool ok;
    json value;
  } cases[] = {
      {json::object(), false, prefix + "command test_echo missing required key envelope"},
      {{{"envelope", json::array({{{"kind", "pure"}}})}}, false,
       prefix + "invalid length 1, expected struct V2CommandEnvelope with 2 elements"},
      {{{"envelope", {{"caller", {{"kind", "pure"}}}}}}, false, prefix + "missing field `payload`"},
      {envelope(json::array({1, "two"})), true, json::array({1, "two"})},
      {{{"envelope", json::array({{{"kind", "pure"}}, 5})}}, true, 5},
      {envelope("labels"), true, "test_echo main/Main"},
      {envelope({{"code", "stale-client"}}), false, {{"code", "stale-client"}}},
      {envelope({{"code", "write-failed"}, {"detail", "d \"q\""}, {"data", nullptr}}), false,
       {{"code", "write-failed"}, {"data", nullptr}, {"detail", "d \"q\""}}},
      {envelope("missing"), false,
       "state not managed for field `nothing` on command `test_echo`. You must call `.manage()` before using this "
       "command"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args, c.value == "test_echo main/Main" ? "Main" : "main");
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump();
    EXPECT_EQ(answer.value, c.value) << c.args.dump();
  }
}

TEST(CommandErrorJsonText, IsTheCompactTextOfTheErrorObject) {
  const V2CommandError errors[] = {
      V2CommandError::stale_client(),
      V2CommandError::invalid_resource(),
      V2CommandError::with_detail("export-failed", "bad \"path\"\n\x01 é"),
      V2CommandError{"recovery-failed", std::nullopt, json{{"b", 1}, {"a", nullptr}}},
      V2CommandError{"odd code", std::nullopt, std::nullopt},
      V2CommandError{"", std::nullopt, std::nullopt},
      V2CommandError::with_detail("x", "\xff invalid UTF-8"),
  };
  for (const auto& e : errors) {
    EXPECT_EQ(command_error_json_text(e),
              command_error_to_json(e).dump(-1, ' ', false, json::error_handler_t::replace))
        << e.code;
  }
  EXPECT_EQ(command_error_json_text(V2CommandError::invalid_resource()), R"({"code":"invalid-resource"})");
}

}  // namespace
}  // namespace scrivlane::ipc
