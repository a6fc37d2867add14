// The material commands through the binary: after the hello and an open transition, a quote is
// collected, listed, read, edited, moved and deleted; with no document open every command answers
// "stale-session".

#include <filesystem>
#include <fstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// One quote goes through its whole life in a single process, each step working on the state the
// step before it left. The local call() sends a command, checks that it succeeded and hands back
// its value; the id in the collect answer is then the key for reading, editing, moving and
// deleting. The document has two headings so that the quote has somewhere to move to. After the
// delete, both the record's file and the listing are checked. The second test sends the same six
// commands without opening a document, so none of them has a session to work on.
TEST(MaterialsE2e, AQuoteIsCollectedListedReadEditedMovedAndDeleted) {
  TempFolder home("scrivlane-materials-e2e");
  const std::string book = home.path() + "/Book.md";
  const std::string one = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
  const std::string two = "01HZZZZZZZZZZZZZZZZZZZZZ0C";
  // The markers are built from the same two strings that are later sent as anchors, so the
  // headings and the requests cannot drift apart.
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n## One <!-- rv:" << one
                      << " -->\nFirst.\n## Two <!-- rv:" << two << " -->\nSecond.\n";
  App app({"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data"});
  const std::string run = app.connect();
  const json opened = app.open(book);
  ASSERT_EQ(opened["tag"], "committed");
  const uint64_t session = opened["current"].get<uint64_t>();
  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", session}}}};
  int id = 10;
  // The counter is captured by reference and advanced only after it has been used for both the
  // send and the wait, so each request has its own id. A failure is recorded but does not stop the
  // test, since a fatal assertion cannot return from a lambda that yields a value; later steps
  // then work with whatever value came back.
  auto call = [&](const std::string& command, const json& payload) {
    app.send(invoke(id, command, envelope(caller, payload)));
    json answer = app.response(id++);
    EXPECT_EQ(answer["ok"], true) << command << " " << answer.dump();
    return answer["value"];
  };

  const json collected =
      call("v2_material_collect_material",
           {{"session", session},
            {"input", {{"kind", "quote"}, {"anchor", one}, {"text", " 学而时习之 "}, {"cite", "论语"}}}});
  const std::string material = collected["id"];
  EXPECT_EQ(material.size(), 26u);
  // The text was sent with a space on either side; the title has them trimmed. The citation comes
  // back as the detail.
  EXPECT_EQ(collected["title"], "学而时习之");
  EXPECT_EQ(collected["detail"], "论语");

  const json list = call("v2_material_list_materials", {{"session", session}});
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // The listing must repeat the collect answer field for field, not just carry the same id.
  EXPECT_EQ(list[0], collected);

  const json record = call("v2_material_get_material", {{"session", session}, {"material", material}});
  EXPECT_EQ(record["text"], "学而时习之");
  // The full record spells this key anchor_title, while the collect and move answers use
  // anchorTitle.
  EXPECT_EQ(record["anchor_title"], "One");

  // Nothing has changed the record since it was collected, and revision 1 is accepted for it. Only
  // the note is sent.
  const json updated =
      call("v2_material_update_material_fields",
           {{"session", session}, {"material", material}, {"fields", {{"note", "温故"}}}, {"revision", 1}});
  EXPECT_EQ(updated["note"], "温故");

  const json moved =
      call("v2_material_reanchor_material", {{"session", session}, {"material", material}, {"anchor", two}});
  EXPECT_EQ(moved["anchor"], two);
  // Only the new anchor id was sent; the title follows from the heading that carries it.
  EXPECT_EQ(moved["anchorTitle"], "Two");

  // Success carries a null value here. A failed command could also yield null, but call() has
  // already checked "ok".
  EXPECT_EQ(call("v2_material_delete_material", {{"session", session}, {"material", material}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/Book.rv/materials/" + material + ".json"));
  // An emptied list is [] and not null, hence json::array().
  EXPECT_EQ(call("v2_material_list_materials", {{"session", session}}), json::array());
}

TEST(MaterialsE2e, EveryCommandAnswersStaleSessionWithoutADocument) {
  App app;
  const std::string run = app.connect();
  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  // "m" and "n" name no material or heading, but the error expected is the session's, not one
  // about a missing item. The empty fields value is written json::object() because bare braces
  // would become null.
  const std::pair<std::string, json> calls[] = {
      {"v2_material_list_materials", {{"session", 1}}},
      {"v2_material_get_material", {{"session", 1}, {"material", "m"}}},
      {"v2_material_collect_material", {{"session", 1}, {"input", {{"kind", "quote"}, {"anchor", "n"}}}}},
      {"v2_material_update_material_fields",
       {{"session", 1}, {"material", "m"}, {"fields", json::object()}, {"revision", 1}}},
      {"v2_material_reanchor_material", {{"session", 1}, {"material", "m"}, {"anchor", "n"}}},
      {"v2_material_delete_material", {{"session", 1}, {"material", "m"}}},
  };
  int id = 10;
  for (const auto& [command, payload] : calls) {
    app.send(invoke(id, command, envelope(caller, payload)));
    json answer = app.response(id++);
    // Non-fatal checks let the loop go through the remaining commands, and the printed name tells
    // which one failed.
    EXPECT_EQ(answer["ok"], false) << command;
    EXPECT_EQ(answer["error"], (json{{"code", "stale-session"}})) << command;
  }
}

}  // namespace
}  // namespace scrivlane::e2e
