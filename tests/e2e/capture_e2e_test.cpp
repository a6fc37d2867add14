// The capture commands through the binary.
#include <string>

#include <gtest/gtest.h>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Sends the body, title and text captures in turn after the hello but without an open, each naming
// session 1, and checks that the binary refuses them with exactly the "stale-session" code.
TEST(CaptureE2e, CapturesAnswerStaleSessionWhileNoDocumentIsOpen) {
  App app;
  const std::string run = app.connect();

  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  const struct {
    const char* command;
    json payload;
  } calls[] = {
      {"v2_document_mutation_capture_body",
       {{"session", 1}, {"node", "01J000000000000000000000AA"}, {"body", "正文\n"}, {"revision", 1}}},
      {"v2_document_mutation_capture_title",
       {{"session", 1}, {"node", "01J000000000000000000000AA"}, {"title", "标题"}, {"revision", 1}}},
      {"v2_document_mutation_capture_text", {{"session", 1}, {"text", "想法"}, {"kind", "note"}}},
  };
  // connect() used id 1 for the hello. The id moves on as each answer is awaited, so a response is
  // matched to its own command.
  int id = 2;
  for (const auto& c : calls) {
    app.send(invoke(id, c.command, {{"envelope", {{"caller", caller}, {"payload", c.payload}}}}));
    json answer = app.response(id++);
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.command;
    EXPECT_EQ(answer["error"], (json{{"code", "stale-session"}})) << c.command << " " << answer;
  }
}

}  // namespace
}  // namespace scrivlane::e2e
