/*
 * Checks the payload readers of spawn, resume and send, and the exact bytes of the request keys.
 * Reader tests run tables of cases through one helper that turns either result into a string, so
 * accepted and refused values sit side by side. The key tests compare whole strings, leading byte
 * included.
 */
#include "discussions/commands/discussion_payloads.h"

#include <gtest/gtest.h>

namespace scrivlane::discussions::commands {
namespace {

using json = nlohmann::json;

// Serves as the pane in both the object and the array form of a payload.
const json kPane = {{"clientRun", "run-1"}, {"sequence", 3}};

// Each reader's answer for one value: the payload's JSON form on success, the refusal text else.
template <class P, class Show>
std::string outcome(const json& value, Show show) {
  // The "error: " prefix keeps a refusal from being mistaken for a printed payload.
  auto read = P::deserialize(value);
  return read ? show(*read) : "error: " + read.error().text();
}

struct Case {
  const char* name;
  // nlohmann reads a braced list as an object when every element is a pair starting with a string,
  // and as an array otherwise. Cases in array form call json::array so that the choice is
  // explicit.
  json value;
  std::string expected;
};

TEST(DiscussionPayloads, Spawn) {
  auto show = [](const SpawnDiscussionPayload& p) {
    return json{p.session,
                p.pane_instance.client_run,
                p.pane_instance.sequence,
                p.anchor,
                p.mode,
                p.selection ? json(*p.selection) : json("<none>")}
        .dump();
  };
  // The bounds of the array form are tried from both sides: four and five elements pass, three and
  // six do not. The message for three speaks of 5 elements because it counts the optional
  // selection too. The custom modes fail on the name after the colon: empty, starting with a dot,
  // holding a slash, or 81 characters long.
  const Case cases[] = {
      {"object",
       {{"session", 2}, {"paneInstance", kPane}, {"anchor", "A"}, {"mode", "chat"}},
       R"([2,"run-1",3,"A","chat","<none>"])"},
      {"array of 4", json::array({2, kPane, "A", "audit"}), R"([2,"run-1",3,"A","audit","<none>"])"},
      {"array of 5", json::array({2, kPane, "A", "custom:Devil", ""}), R"([2,"run-1",3,"A","custom:Devil",""])"},
      {"array of 6", json::array({2, kPane, "A", "chat", "s", 1}),
       "error: invalid length 6, expected fewer elements in array"},
      {"array of 3", json::array({2, kPane, "A"}),
       "error: invalid length 3, expected struct SpawnDiscussionPayload with 5 elements"},
      {"null selection",
       {{"session", 2}, {"paneInstance", kPane}, {"anchor", "A"}, {"mode", "chat"}, {"selection", nullptr}},
       "error: invalid type: null, expected a string"},
      {"empty anchor", json::array({2, kPane, "", "chat"}), "error: value must not be empty"},
      {"unknown mode", json::array({2, kPane, "A", "Chat"}), "error: unknown discussion mode"},
      {"custom, empty name", json::array({2, kPane, "A", "custom:"}), "error: unknown discussion mode"},
      {"custom, dotted name", json::array({2, kPane, "A", "custom:.x"}), "error: unknown discussion mode"},
      {"custom, slash", json::array({2, kPane, "A", "custom:a/b"}), "error: unknown discussion mode"},
      {"custom, 81 characters", json::array({2, kPane, "A", "custom:" + std::string(81, 'm')}),
       "error: unknown discussion mode"},
      {"unknown member",
       {{"session", 2}, {"paneInstance", kPane}, {"anchor", "A"}, {"mode", "chat"}, {"x", 1}},
       "error: unknown field `x`, expected one of `session`, `paneInstance`, `anchor`, `mode`, `selection`"},
      {"missing mode", {{"session", 2}, {"paneInstance", kPane}, {"anchor", "A"}}, "error: missing field `mode`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<SpawnDiscussionPayload>(c.value, show), c.expected) << c.name;
}

TEST(DiscussionPayloads, ResumeAndSend) {
  auto resume = [](const ResumeDiscussionPayload& p) {
    return json{p.session, p.pane_instance.sequence, p.discussion}.dump();
  };
  // No member is optional here, so exactly three elements are accepted. A bare string is neither
  // an object nor an array and is refused by its type.
  const Case resumes[] = {
      {"array of 3", json::array({2, kPane, "d1"}), R"([2,3,"d1"])"},
      {"array of 4", json::array({2, kPane, "d1", "x"}), "error: invalid length 4, expected fewer elements in array"},
      {"array of 2", json::array({2, kPane}),
       "error: invalid length 2, expected struct ResumeDiscussionPayload with 3 elements"},
      {"empty id", json::array({2, kPane, ""}), "error: value must not be empty"},
      {"a text", "d1", "error: invalid type: string \"d1\", expected struct ResumeDiscussionPayload"},
  };
  for (const Case& c : resumes) EXPECT_EQ(outcome<ResumeDiscussionPayload>(c.value, resume), c.expected) << c.name;

  auto send = [](const SendTurnPayload& p) { return json{p.session, p.discussion, p.text}.dump(); };
  // Empty strings are treated by member: "" is kept as the text but refused as the discussion id.
  const Case sends[] = {
      {"array of 4", json::array({2, kPane, "d1", "hi"}), R"([2,"d1","hi"])"},
      {"empty text", {{"session", 2}, {"paneInstance", kPane}, {"discussion", "d1"}, {"text", ""}}, R"([2,"d1",""])"},
      {"array of 3", json::array({2, kPane, "d1"}),
       "error: invalid length 3, expected struct SendTurnPayload with 4 elements"},
      {"array of 5", json::array({2, kPane, "d1", "hi", 1}),
       "error: invalid length 5, expected fewer elements in array"},
      {"empty id", json::array({2, kPane, "", "hi"}), "error: value must not be empty"},
      {"missing text", {{"session", 2}, {"paneInstance", kPane}, {"discussion", "d1"}}, "error: missing field `text`"},
      {"session 0", json::array({0, kPane, "d1", "hi"}),
       "error: session must be an integer in 1..=9007199254740991, got 0"},
  };
  for (const Case& c : sends) EXPECT_EQ(outcome<SendTurnPayload>(c.value, send), c.expected) << c.name;
}

TEST(DiscussionPayloads, RequestKeysAreOneByteAndTheCompactObject) {
  // The quote inside the client run checks that the key escapes its strings; it appears as \" in
  // the expected text.
  SpawnDiscussionPayload spawn{2, {"run-\"1", 3}, "A", "chat", std::nullopt};
  EXPECT_EQ(spawn.request_key(),
            std::string(1, '\0') +
                R"({"session":2,"paneInstance":{"clientRun":"run-\"1","sequence":3},"anchor":"A","mode":"chat"})");
  // Setting the selection to "" appends a member to the key, where the unset one above left no
  // trace.
  spawn.selection = "";
  EXPECT_EQ(
      spawn.request_key(),
      std::string(1, '\0') +
          R"({"session":2,"paneInstance":{"clientRun":"run-\"1","sequence":3},"anchor":"A","mode":"chat","selection":""})");
  // Resume starts with the byte 1 and ends with the discussion, after the same session and pane
  // members as spawn.
  const ResumeDiscussionPayload resume{2, {"r", 1}, "d1"};
  EXPECT_EQ(resume.request_key(),
            std::string(1, '\1') + R"({"session":2,"paneInstance":{"clientRun":"r","sequence":1},"discussion":"d1"})");
}

}  // namespace
}  // namespace scrivlane::discussions::commands
