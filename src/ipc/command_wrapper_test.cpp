/*
 * Checks the command wrapper by running handlers from serve_command against a fake shell and
 * looking at the captured answer. One test uses a body that picks its answer from the payload, so
 * values, both rejection forms and refused envelopes pass through the same handler. The next reads
 * each envelope with the two plain readers, the full record and a whole handler, and requires them
 * to agree. The last compares the error text writer with the dumped error object.
 */
#include "ipc/command_wrapper.h"

#include <gtest/gtest.h>

#include "ipc/session_field.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/shell/testing/invocation.h"

namespace scrivlane::ipc {
namespace {

using nlohmann::json;
using platform::testing::CapturedAnswer;

// Accepts every payload, so a refusal in the tests that use it can come only from the envelope
// around the payload.
base::Result<json> read_any(const base::Json& value) { return value; }

// A managed state for the body to fetch, so that each call also goes through the state lookup of
// the context.
struct Counted {
  int calls = 0;
};

// Serves "test_echo" through the wrapper: the body answers whatever the payload asks for.
CapturedAnswer call(json args, std::string webview = "main") {
  // A new shell and a new state for each call, so nothing carries over from one case to the next.
  platform::testing::FakeShell shell;
  shell.states().manage(std::make_shared<Counted>());
  // The returns name CommandAnswer<std::string> in full because a lambda without a declared return
  // type needs the same type from each return.
  auto handler = serve_command(read_any, [](const CommandContext& context, const V2CommandEnvelope<json>& envelope) {
    auto counted = context.state<Counted>("counted");
    if (!counted) return CommandAnswer<std::string>(std::unexpected(std::move(counted.error())));
    ++(*counted)->calls;
    const json& p = envelope.payload;
    // The answer is passed on as JSON text, so the labels are dumped as a JSON string, quotes
    // included, and not returned bare.
    if (p == "labels") {
      return CommandAnswer<std::string>(json(std::string(context.command) + " " + std::string(context.window_label) +
                                             "/" + std::string(context.webview_label))
                                            .dump());
    }
    // No state of this type is managed by the shell above, so the lookup fails and its error
    // becomes the answer, a plain message instead of an error object.
    if (p == "missing") {
      auto none = context.state<json>("nothing");
      return CommandAnswer<std::string>(std::unexpected(std::move(none.error())));
    }
    // An object payload describes the error to return. A member that is absent becomes nullopt,
    // while a "data" that is present but null becomes an optional holding null, and the two must
    // stay apart in the answer.
    if (p.is_object()) {
      return CommandAnswer<std::string>(std::unexpected(V2CommandError{
          p.value("code", ""), p.contains("detail") ? std::optional<std::string>(p["detail"]) : std::nullopt,
          p.contains("data") ? std::optional<json>(p["data"]) : std::nullopt}));
    }
    // Other payloads come back as they were sent: [1,"two"] is dumped and captured as the same
    // array.
    return CommandAnswer<std::string>(p.dump());
  });
  CapturedAnswer answer;
  // The handler gets the call as an rvalue and has to answer before it returns, since the captured
  // answer is checked on the next line.
  handler(platform::testing::make_invocation("test_echo", std::move(args), answer, "main", std::move(webview)), shell);
  EXPECT_TRUE(answer.answered);
  return answer;
}

// Builds the arguments of a call with a "pure" caller, which is a plain form, so these cases go
// through take_plain_envelope and not through the full record.
json envelope(json payload) { return {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", payload}}}}; }

// The array cases show the positional form of the envelope, which only the full reader takes: one
// element is refused for its length, while two elements are read as caller and payload, giving 5.
// In the error cases an absent detail or data leaves no member behind, but a null data stays in
// the object.
TEST(CommandWrapper, EnvelopeRefusalsUseTheShellTextsAndTheBodyIsAnsweredFromItsResult) {
  const std::string prefix = "invalid args `envelope` for command `test_echo`: ";
  const struct {
    json args;
    bool ok;
    json value;
  } cases[] = {
      {json::object(), false, prefix + "command test_echo missing required key envelope"},
      {{{"envelope", json::array({{{"kind", "pure"}}})}},
       false,
       prefix + "invalid length 1, expected struct V2CommandEnvelope with 2 elements"},
      {{{"envelope", {{"caller", {{"kind", "pure"}}}}}}, false, prefix + "missing field `payload`"},
      {envelope(json::array({1, "two"})), true, json::array({1, "two"})},
      {{{"envelope", json::array({{{"kind", "pure"}}, 5})}}, true, 5},
      {envelope("labels"), true, "test_echo main/Main"},
      {envelope({{"code", "stale-client"}}), false, {{"code", "stale-client"}}},
      {envelope({{"code", "write-failed"}, {"detail", "d \"q\""}, {"data", nullptr}}),
       false,
       {{"code", "write-failed"}, {"data", nullptr}, {"detail", "d \"q\""}}},
      {envelope("missing"), false,
       "state not managed for field `nothing` on command `test_echo`. You must call `.manage()` before using this "
       "command"},
  };
  for (const auto& c : cases) {
    // Only the labels case gets a web view label that differs from the window label, "Main"
    // against "main", so that swapping the two in the context would show.
    auto answer = call(c.args, c.value == "test_echo main/Main" ? "Main" : "main");
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump();
    EXPECT_EQ(answer.value, c.value) << c.args.dump();
  }
}

// The caller and payload a body was given, as JSON, so that two envelopes can be compared.
json describe(const CallerScope& caller, uint64_t payload) {
  // The pure form uses the payload as the value of its own key, giving {"pure":3} for payload 3,
  // so it can't equal the description of a ui caller.
  if (std::holds_alternative<CallerScope::Pure>(caller.value)) return {{"pure", payload}};
  const auto& ui = std::get<CallerScope::Ui>(caller.value);
  json resource = std::visit(
      [](const auto& r) -> json {
        using R = std::decay_t<decltype(r)>;
        // Each branch is compiled only for its own resource type, because the field it reads
        // belongs to that type; a plain if would not compile.
        if constexpr (std::is_same_v<R, ResourceScope::DocumentCurrent>) return {{"session", r.session}};
        if constexpr (std::is_same_v<R, ResourceScope::DocumentExplicit>) return {{"document", r.document}};
        if constexpr (std::is_same_v<R, ResourceScope::App>) return "app";
        if constexpr (std::is_same_v<R, ResourceScope::ExternalCurrent>) return {{"capability", r.capability}};
      },
      ui.resource.value);
  return {{"ui", ui.client_run}, {"resource", resource}, {"payload", payload}};
}

// The plain path of the wrapper is a shortcut only: over envelopes just beside the plain forms,
// the wrapper answers exactly what the full envelope reader makes of them.
TEST(CommandWrapper, PlainEnvelopesAnswerAsTheFullReaderReadsThem) {
  // A false row says only that the shortcut steps aside, not that the call is refused:
  // [{"kind":"pure"},3] is false here, yet the full reader takes it. The session rows sit on both
  // sides of the upper bound: 9007199254740991, which is 2^53 - 1, is plain and the next integer
  // is not.
  const struct {
    const char* envelope;
    bool plain;  // whether the plain path takes it (it then must agree with the full reader)
  } cases[] = {
      {R"({"caller":{"kind":"pure"},"payload":3})", true},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"app"}},"payload":3})", true},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":1}},"payload":3})",
       true},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current",)"
       R"("session":9007199254740991}},"payload":3})",
       true},
      // Extra members in the caller, the resource or the envelope.
      {R"({"caller":{"kind":"pure","clientRun":"r"},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"app"},"x":1},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"app","session":1}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":1,"x":1}},)"
       R"("payload":3})",
       false},
      {R"({"caller":{"kind":"pure"},"payload":3,"extra":1})", false},
      {R"({"caller":{"kind":"pure"},"other":3})", false},
      // Kinds spelled otherwise, or not texts.
      {R"({"caller":{"kind":"Pure"},"payload":3})", false},
      {R"({"caller":{"kind":"UI","clientRun":"r","resource":{"kind":"app"}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"App"}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document_current","session":1}},"payload":3})",
       false},
      {R"({"caller":{"kind":1},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":2}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":0,"session":1}},"payload":3})", false},
      // clientRun empty, not a text, missing.
      {R"({"caller":{"kind":"ui","clientRun":"","resource":{"kind":"app"}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":7,"resource":{"kind":"app"}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":null,"resource":{"kind":"app"}},"payload":3})", false},
      {R"({"caller":{"kind":"ui","resource":{"kind":"app"},"x":"r"},"payload":3})", false},
      // Sessions out of range or of another type.
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":0}},"payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current",)"
       R"("session":9007199254740992}},"payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current",)"
       R"("session":18446744073709551615}},"payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":-1}},"payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":1.0}},)"
       R"("payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current","session":"1"}},)"
       R"("payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-current"}},"payload":3})", false},
      // Resources of the other kinds.
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"document-explicit","document":"/tmp/a.md"}},)"
       R"("payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"external-current","capability":"c"}},)"
       R"("payload":3})",
       false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"external-current","capability":""}},)"
       R"("payload":3})",
       false},
      // Array forms, anywhere.
      {R"([{"kind":"pure"},3])", false},
      {R"({"caller":["pure"],"payload":3})", false},
      {R"({"caller":["ui","r",{"kind":"app"}],"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":["document-current",5]},"payload":3})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":["app"]},"payload":3})", false},
      // The payload refused, after a plain caller.
      {R"({"caller":{"kind":"pure"},"payload":0})", false},
      {R"({"caller":{"kind":"pure"},"payload":"3"})", false},
      {R"({"caller":{"kind":"ui","clientRun":"r","resource":{"kind":"app"}},"payload":-3})", false},
      {R"({"caller":{"kind":"pure"},"payload":null})", false},
  };
  using Envelope = V2CommandEnvelope<uint64_t>;
  // The full record is the reference for every row. The payload reader refuses 0, negative
  // numbers, texts and null, which gives the rows where a plain caller is followed by a payload
  // that does not read.
  const auto record = v2_command_envelope_record<uint64_t>(read_session_field);
  const std::string prefix = "invalid args `envelope` for command `test_scope`: ";
  for (const auto& c : cases) {
    const json value = json::parse(c.envelope);
    std::optional<Envelope> plain = read_plain_envelope<uint64_t>(value, read_session_field);
    base::Result<Envelope> full = record.read(value);
    // Checked both ways: a shortcut that takes too much fails here, and so does one that no longer
    // takes a form it should.
    EXPECT_EQ(plain.has_value(), c.plain) << c.envelope;
    if (plain) {
      // An assertion and not an expectation, because the full result is dereferenced just below.
      // It ends the whole test, not only this row.
      ASSERT_TRUE(full.has_value()) << c.envelope << ": " << full.error().text();
      EXPECT_EQ(plain->caller, full->caller) << c.envelope;
      EXPECT_EQ(plain->payload, full->payload) << c.envelope;
    }
    // Taken from a value the caller owns: the same answer, and the value untouched without one.
    json owned = value;
    std::optional<Envelope> taken = take_plain_envelope<uint64_t>(owned, read_session_field);
    EXPECT_EQ(taken.has_value(), c.plain) << c.envelope;
    // Compares only when both readers gave an envelope; a row where just one did has already
    // failed one of the has_value checks.
    if (taken && plain) {
      EXPECT_EQ(taken->caller, plain->caller) << c.envelope;
      EXPECT_EQ(taken->payload, plain->payload) << c.envelope;
    }
    // The wrapper gives the same value to the full record after a refused take, so a client run
    // moved out too early would change what that record reads.
    if (!taken) {
      EXPECT_EQ(owned, value) << c.envelope;
    }

    platform::testing::FakeShell shell;
    // The third route is a whole handler, whose body describes the envelope it was given; this
    // covers the choice between the plain and the full reading.
    auto handler = serve_command(read_session_field, [](const CommandContext&, const Envelope& envelope) {
      return CommandAnswer<std::string>(describe(envelope.caller, envelope.payload).dump());
    });
    CapturedAnswer answer;
    // The envelope is the only argument, so it is found by the single-member branch of
    // owned_argument.
    handler(platform::testing::make_invocation("test_scope", {{"envelope", value}}, answer), shell);
    ASSERT_TRUE(answer.answered) << c.envelope;
    EXPECT_EQ(answer.ok, full.has_value()) << c.envelope;
    // The expected answer comes from the full reader alone: its envelope described, or its error
    // text behind the shell's prefix. A row the shortcut took is therefore held to the same
    // result.
    EXPECT_EQ(answer.value, full ? describe(full->caller, full->payload) : json(prefix + full.error().text()))
        << c.envelope;
  }
}

// The errors cover what a hand-made text could get wrong: quotes, a line break, a control byte, a
// letter outside ASCII, a byte that is not UTF-8, an empty code, and data whose keys are given out
// of order.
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
    // The -1 asks for text without whitespace, false leaves letters such as é unescaped, and the
    // replace handler puts U+FFFD in place of the invalid byte, where the default handler would
    // throw.
    EXPECT_EQ(command_error_json_text(e), command_error_to_json(e).dump(-1, ' ', false, json::error_handler_t::replace))
        << e.code;
  }
  // Also compared with a literal, so that a change made to both writers alike is noticed, such as
  // a null written for an absent detail.
  EXPECT_EQ(command_error_json_text(V2CommandError::invalid_resource()), R"({"code":"invalid-resource"})");
}

}  // namespace
}  // namespace scrivlane::ipc
