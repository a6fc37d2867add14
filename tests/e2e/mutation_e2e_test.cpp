// The document mutation commands through the binary while no document is open.
#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Six mutations are sent in turn to a process that has connected but opened nothing, each under
// its own id and each awaited before the next. A last undo then carries one field too many, to
// show that a malformed payload is reported differently from a missing session.
TEST(MutationE2e, EveryCommandAnswersStaleSessionWithoutADocumentAndReadsItsPayloadStrictly) {
  App app;
  const std::string run = app.connect();

  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  const std::pair<std::string, json> calls[] = {
      {"v2_document_mutation_apply_verb", {{"session", 1}, {"verb", {{"kind", "move_up"}, {"node", "n"}}}}},
      {"v2_document_mutation_move_to_graveyard", {{"session", 1}, {"node", "n"}}},
      {"v2_document_mutation_undo", {{"session", 1}}},
      {"v2_document_mutation_redo", {{"session", 1}}},
      {"v2_document_mutation_save_source", {{"session", 1}, {"force", false}}},
      {"v2_document_mutation_ack_snapshot", {{"session", 1}, {"revision", 1}}},
  };
  int id = 10;
  for (const auto& [command, payload] : calls) {
    app.send(invoke(id, command, {{"envelope", {{"caller", caller}, {"payload", payload}}}}));
    json answer = app.response(id++);
    EXPECT_EQ(answer["ok"], false) << command;
    EXPECT_EQ(answer["error"], (json{{"code", "stale-session"}})) << command;
  }
  // Without the extra key this payload got "stale-session" in the loop. With it the error is a
  // plain string instead of an object with a code, so the payload's shape is judged before the
  // session.
  json extra = {{"session", 1}, {"extra", true}};
  // The loop has advanced id from 10 to 16, so this request has a fresh one.
  app.send(invoke(id, "v2_document_mutation_undo", {{"envelope", {{"caller", caller}, {"payload", extra}}}}));
  EXPECT_EQ(app.response(id)["error"],
            "invalid args `envelope` for command `v2_document_mutation_undo`: unknown field `extra`, expected "
            "`session`");
}

}  // namespace
}  // namespace scrivlane::e2e
