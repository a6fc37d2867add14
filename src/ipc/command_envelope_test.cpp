/*
 * Feeds JSON texts to the envelope, caller, resource, operation id and payload readers and
 * compares the outcome with the exact error text. Each table goes through expect_cases, which
 * parses a case with J, runs the reader and expects either success or that text. A table proves
 * only that a good input is accepted, so the values that come out are compared separately after
 * it. Several cases hold two faults at once: the one reported shows which check runs first, and
 * changing the order of checks in a reader breaks them.
 */
#include "ipc/command_envelope.h"

#include <gtest/gtest.h>

#include "ipc/operation_id.h"
#include "ipc/platform_payloads.h"
#include "ipc/session_field.h"

namespace scrivlane::ipc {
namespace {

// A text that does not parse is recorded as a failure naming the text, and the test carries on
// with a default value instead of stopping. A typo in a table is thus reported as a parse failure
// besides whatever the reader makes of the default value.
base::Json J(std::string_view text) {
  auto v = base::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(base::Json());
}

// Because an empty `error` stands for success, a table cannot express a reader that fails with an
// empty message.
struct Case {
  std::string json;
  std::string error;  // empty: the read succeeds
};

// Runs `read` over every case and compares the outcome.
template <class Read>
void expect_cases(Read read, const std::vector<Case>& cases) {
  // No check in this loop ends the test, so one run reports every case of the table that is off.
  for (const auto& c : cases) {
    auto r = read(J(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json << " -> " << (r ? "" : r.error().text());
    } else if (r.has_value()) {
      ADD_FAILURE() << c.json << " was read, expected: " << c.error;
    } else {
      // The whole text is compared, not a part of it, so a change of wording or punctuation in a
      // reader fails here.
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
}

struct SessionPayload {
  uint64_t session = 0;
};

// A payload with one member, enough to see when the envelope reader gets to the payload. The
// record is static, so it is built on the first call and reused by later ones. It takes the object
// form {"session":5} as well as the array form [5].
base::Result<SessionPayload> read_session_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<SessionPayload>::structure(
      "SessionPayload", {base::json_member("session", &SessionPayload::session, read_session_field)});
  return record.read(value);
}

// Binds the payload type and its reader, so that expect_cases can call the envelope reader with a
// JSON value alone.
auto read_envelope(const base::Json& value) {
  return read_v2_command_envelope<SessionPayload>(value, read_session_payload);
}

// A caller that reads without error, so any error in a case using it comes from another part of
// the envelope.
constexpr std::string_view kUi =
    R"({"kind":"ui","clientRun":"c:1","resource":{"kind":"document-current","session":5}})";
// Parses as JSON but has a tag the caller reader refuses. When its error wins over another fault
// in the same envelope, the caller was read first; when another error wins, the caller had not
// been reached.
constexpr std::string_view kBadCaller = R"({"kind":"bad"})";
const char* kBadCallerError = "unknown variant `bad`, expected `ui` or `pure`";

// Joins raw literals with the string_view constants above, which adjacent-literal concatenation
// cannot do.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

// Members are visited in byte order, whatever their order in the text: "aaa", "caller", "payload",
// "zzz". So with a bad caller, "aaa" is reported before it, while "zzz" and the incomplete payload
// {} are not reached. For an array the elements are read first: a bad caller alone gives the
// caller's error, a good one alone gives "invalid length 1". The payload's own error, as for
// session 0, comes out unchanged, with nothing added by the envelope.
TEST(CommandEnvelope, OrderOfExamination) {
  expect_cases(
      read_envelope,
      {
          {cat({R"({"payload":{"session":5},"caller":)", kUi, "}"}), ""},
          {cat({"[", kUi, R"(,{"session":5}])"}), ""},
          {cat({"[", kUi, R"(,[5]])"}), ""},
          // A stray member after "payload" waits for the caller; one before "caller" does not.
          {cat({R"({"caller":)", kBadCaller, R"(,"payload":{},"zzz":1})"}), kBadCallerError},
          {cat({R"({"aaa":1,"caller":)", kBadCaller, "}"}), "unknown field `aaa`, expected `caller` or `payload`"},
          {cat({R"({"caller":)", kUi, R"(,"payload":{"session":5},"zzz":1})"}),
           "unknown field `zzz`, expected `caller` or `payload`"},
          {"{}", "missing field `caller`"},
          {cat({R"({"caller":)", kUi, "}"}), "missing field `payload`"},
          // The caller is read before the array's length is judged.
          {cat({"[", kBadCaller, "]"}), kBadCallerError},
          {"[]", "invalid length 0, expected struct V2CommandEnvelope with 2 elements"},
          {cat({"[", kUi, "]"}), "invalid length 1, expected struct V2CommandEnvelope with 2 elements"},
          {cat({"[", kUi, R"(,{"session":5},0])"}), "invalid length 3, expected fewer elements in array"},
          {cat({"[", kUi, R"(,{"session":0}])"}), "session must be an integer in 1..=9007199254740991, got 0"},
          {R"("envelope")", "invalid type: string \"envelope\", expected struct V2CommandEnvelope"},
      });

  // The payload stands first in the text and has session 6 while the caller's resource has 5, so a
  // mix-up of the two members or their sessions would show.
  auto e = read_envelope(J(cat({R"({"payload":{"session":6},"caller":)", kUi, "}"})));
  // The lines below dereference the result, which is only valid after a successful read, so a
  // failure has to end the test here.
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->payload.session, 6u);
  EXPECT_EQ(e->caller, (CallerScope{CallerScope::Ui{"c:1", ResourceScope{ResourceScope::DocumentCurrent{5}}}}));

  // A repeated "caller" keeps its last value; no reader refuses the repeat.
  auto twice = read_envelope(J(cat({R"({"caller":)", kBadCaller, R"(,"caller":{"kind":"pure"},"payload":[1]})"})));
  ASSERT_TRUE(twice.has_value()) << twice.error().text();
  EXPECT_EQ(twice->caller, CallerScope{CallerScope::Pure{}});
}

// Lengths in the array form leave out the tag: ["ui"] counts as 0, ["ui","c"] as 1, and
// ["ui","c",{"kind":"app"},4] as 3 where 2 are expected. Tags are compared with case, so "Ui" is
// unknown. A bad member is reported before a missing one: an empty clientRun without a resource
// gives the client run error.
TEST(CallerScope, TagVariantsAndMembers) {
  expect_cases(read_caller_scope,
               {
                   {R"({"kind":"pure"})", ""},
                   {R"(["pure"])", ""},
                   {R"(["ui","c:1",["document-current",5]])", ""},
                   {R"({"kind":"pure","x":1})", "unknown field `x`, there are no fields"},
                   {R"(["pure",1])", "invalid length 1, expected 0 elements in sequence"},
                   {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
                   {R"({"kind":"Ui"})", "unknown variant `Ui`, expected `ui` or `pure`"},
                   {R"({"clientRun":"c"})", "missing field `kind`"},
                   {R"([])", "missing field `kind`"},
                   {"5", "invalid type: integer `5`, expected internally tagged enum CallerScope"},
                   // clientRun sorts before resource and is checked first.
                   {R"({"kind":"ui","clientRun":""})", "client run id must be a non-empty string"},
                   {R"({"kind":"ui","clientRun":"","resource":7})", "client run id must be a non-empty string"},
                   {R"({"kind":"ui","clientRun":5})", "invalid type: integer `5`, expected a string"},
                   {R"({"kind":"ui","clientRun":"c"})", "missing field `resource`"},
                   {R"({"kind":"ui","resource":{"kind":"app"}})", "missing field `clientRun`"},
                   {R"({"kind":"ui","clientRun":"c","other":1,"resource":{"kind":"app"}})",
                    "unknown field `other`, expected `clientRun` or `resource`"},
                   {R"(["ui"])", "invalid length 0, expected struct variant CallerScope::Ui with 2 elements"},
                   {R"(["ui","c"])", "invalid length 1, expected struct variant CallerScope::Ui with 2 elements"},
                   {R"(["ui","c",{"kind":"app"},4])", "invalid length 3, expected 2 elements in sequence"},
               });
  // The array form has to give the same caller as the object form, with the nested resource also
  // written as an array.
  auto array = read_caller_scope(J(R"(["ui","c:1",["document-current",5]])"));
  EXPECT_EQ(*array, (CallerScope{CallerScope::Ui{"c:1", ResourceScope{ResourceScope::DocumentCurrent{5}}}}));
}

// Puts the resource into a caller whose other members are valid, so a failure can only come from
// the resource. The error is passed on as it is, which lets the tables compare the resource
// reader's own text.
auto read_resource_via_caller(const base::Json& resource) {
  base::Json caller = {{"kind", "ui"}, {"clientRun", "c:1"}, {"resource", resource}};
  auto r = read_caller_scope(caller);
  if (!r) return base::Result<ResourceScope>(std::unexpected(std::move(r.error())));
  return base::Result<ResourceScope>(std::get<CallerScope::Ui>(r->value).resource);
}

// A resource tag may be a name or an index into the list in `four`: 0 is document-current, 2 is
// app, and 4 is the first index out of range. A negative index is refused as a wrong type, not as
// a value out of range. As with the caller, array lengths leave out the tag, so
// ["document-current",5,6] has length 2.
TEST(ResourceScope, TagsIndicesAndMembers) {
  const std::string four = "one of `document-current`, `document-explicit`, `app`, `external-current`";
  expect_cases(read_resource_via_caller,
               {
                   {R"({"kind":"app"})", ""},
                   {R"({"kind":2})", ""},
                   {R"([0,5])", ""},
                   {R"({"kind":"external-current","capability":"t"})", ""},
                   {R"({"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 4"},
                   {R"({"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
                   {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
                   {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
                   {R"({"kind":"nope"})", "unknown variant `nope`, expected " + four},
                   {R"("app")", "invalid type: string \"app\", expected internally tagged enum ResourceScope"},
                   {R"({"session":1})", "missing field `kind`"},
                   {R"({"kind":"app","x":1})", "unknown field `x`, there are no fields"},
                   {R"(["app",1])", "invalid length 1, expected 0 elements in sequence"},
                   {R"(["document-current"])",
                    "invalid length 0, expected struct variant ResourceScope::DocumentCurrent with 1 element"},
                   {R"(["document-current",5,6])", "invalid length 2, expected 1 element in sequence"},
                   {R"({"kind":"document-current","sessions":5})", "unknown field `sessions`, expected `session`"},
                   {R"({"kind":"document-current"})", "missing field `session`"},
                   {R"(["document-explicit"])",
                    "invalid length 0, expected struct variant ResourceScope::DocumentExplicit with 1 element"},
                   {R"({"kind":"document-explicit","document":5})", "invalid type: integer `5`, expected a string"},
                   {R"({"kind":"document-explicit","document":"rel.md"})", "document reference must be absolute"},
                   {R"(["external-current"])",
                    "invalid length 0, expected struct variant ResourceScope::ExternalCurrent with 1 element"},
                   {R"({"kind":"external-current","capability":""})",
                    "capability must satisfy its non-empty/safe-integer contract"},
                   {R"({"kind":"external-current","capability":null})", "invalid type: null, expected a string"},
               });
  // The table accepts these two inputs without telling which variant an index chose; that is
  // checked here.
  EXPECT_EQ(*read_resource_via_caller(J(R"({"kind":2})")), ResourceScope{ResourceScope::App{}});
  EXPECT_EQ(*read_resource_via_caller(J(R"([0,5])")), ResourceScope{ResourceScope::DocumentCurrent{5}});
}

// Both integers run from 1 to 2^53-1, the range in which a double holds every integer exactly. The
// cases sit on each edge: 1 and 9007199254740991 pass, 0 and 9007199254740992 do not. A number
// written with a fraction is refused even when it is whole, as 1.0 is.
TEST(WireIntegers, SessionAndSequenceBounds) {
  // The table's value becomes the session member, so the limits are tested through the caller and
  // resource readers together.
  auto session = [](const base::Json& v) {
    return read_resource_via_caller(base::Json{{"kind", "document-current"}, {"session", v}});
  };
  expect_cases(session,
               {
                   {"1", ""},
                   {"9007199254740991", ""},
                   {"0", "session must be an integer in 1..=9007199254740991, got 0"},
                   {"9007199254740992", "session must be an integer in 1..=9007199254740991, got 9007199254740992"},
                   {"1.0", "invalid type: floating point `1.0`, expected u64"},
                   {"-1", "invalid value: integer `-1`, expected u64"},
                   {R"("5")", "invalid type: string \"5\", expected u64"},
               });
  // Calls the field reader directly to see that the upper limit comes back exact, not merely
  // accepted.
  EXPECT_EQ(read_session_field(J("9007199254740991")).value(), 9007199254740991u);

  // Same range as a session but another text: it names neither the field nor the number received,
  // so the two readers' messages are not interchangeable.
  expect_cases(read_operation_sequence, {
                                            {"1", ""},
                                            {"9007199254740991", ""},
                                            {"0", "value must be in 1..=9007199254740991"},
                                            {"9007199254740992", "value must be in 1..=9007199254740991"},
                                            {"1.5", "invalid type: floating point `1.5`, expected u64"},
                                            {"-3", "invalid value: integer `-3`, expected u64"},
                                        });
}

// This structure has no tag, so every element counts towards the length: ["c",1,2] is 3. Elements
// are checked before the length is, which is why [""] reports the empty client run and not the
// missing sequence. In the object form the members may come in either order.
TEST(OperationId, ObjectArrayAndRefusals) {
  expect_cases(read_operation_id,
               {
                   {R"({"sequence":1,"clientRun":"c"})", ""},
                   {R"(["c",1])", ""},
                   {R"({})", "missing field `clientRun`"},
                   {R"({"clientRun":"c"})", "missing field `sequence`"},
                   {R"({"clientRun":"c","sequence":1,"x":1})", "unknown field `x`, expected `clientRun` or `sequence`"},
                   {R"({"clientRun":"c","sequence":0})", "value must be in 1..=9007199254740991"},
                   {R"([])", "invalid length 0, expected struct OperationId with 2 elements"},
                   {R"(["c"])", "invalid length 1, expected struct OperationId with 2 elements"},
                   {R"([""])", "client run id must be a non-empty string"},
                   {R"(["c",1,2])", "invalid length 3, expected fewer elements in array"},
                   {"7", "invalid type: integer `7`, expected struct OperationId"},
               });
  EXPECT_EQ(*read_operation_id(J(R"(["c:2",9])")), (OperationId{"c:2", 9}));
}

// The payload and the operation inside it choose object or array form independently, as the first
// two cases show. In [["c",0],2] both the sequence and the length are wrong; the sequence is
// reported, since the element is read before the surplus is noticed.
TEST(PlatformPayloads, RelaunchAndClipboard) {
  expect_cases(read_relaunch_payload, {
                                          {R"({"operation":["c",1]})", ""},
                                          {R"([{"clientRun":"c","sequence":1}])", ""},
                                          {R"({})", "missing field `operation`"},
                                          {R"({"x":1})", "unknown field `x`, expected `operation`"},
                                          {R"([])", "invalid length 0, expected struct RelaunchPayload with 1 element"},
                                          {R"([["c",1],2])", "invalid length 2, expected fewer elements in array"},
                                          {R"([["c",0],2])", "value must be in 1..=9007199254740991"},
                                          {"null", "invalid type: null, expected struct RelaunchPayload"},
                                      });
  EXPECT_EQ(*read_relaunch_payload(J(R"([["c",3]])")), (RelaunchPayload{{"c", 3}}));

  // A payload without members still has to be an empty object or array. With two stray members the
  // first in byte order is named: `a`, although `b` comes first in the text.
  expect_cases(read_read_clipboard_payload,
               {
                   {"{}", ""},
                   {"[]", ""},
                   {R"({"b":1,"a":2})", "unknown field `a`, there are no fields"},
                   {"[1]", "invalid length 1, expected fewer elements in array"},
                   {R"("x")", "invalid type: string \"x\", expected struct ReadClipboardPayload"},
               });
}

}  // namespace
}  // namespace scrivlane::ipc
