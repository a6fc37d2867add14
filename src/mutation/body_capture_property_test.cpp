// Seeded random editing of one section, captured after each edit as the editor would send it.
#include <random>

#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "document/reparse.h"
#include "engines/discuss_state.h"
#include "mutation/body_capture.h"
#include "mutation/history.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::mutation {
namespace {

constexpr std::string_view kSection = "01J000000000000000000000AA";

std::string document_text() {
  return fmt::format(
      "# 书稿 <!-- rv:01J000000000000000000000TT -->\n前言\n"
      "## 第一章 <!-- rv:{} -->\n山😀水\n"
      "## 第二章 <!-- rv:01J000000000000000000000BB -->\n第二章的文字\n"
      "### 一节 <!-- rv:01J000000000000000000000CC -->\n节的文字\n"
      "## 第三章 <!-- rv:01J000000000000000000000DD -->\n尾声\n",
      kSection);
}

// One random edit of the editor's text, at a line boundary or inside a line.
std::string edit(std::string text, std::mt19937& rng) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  const size_t at = starts[rng() % starts.size()];
  static const char* const kWords[] = {"字", "😀", "a", " ", "文字\n", "#", "\n"};
  switch (rng() % 6) {
    case 0:
    case 1:
      return text.insert(at, kWords[rng() % std::size(kWords)]);
    case 2:
      return text.insert(at, fmt::format("{} 标题{}\n", std::string(1 + rng() % 3, '#'), rng() % 100));
    case 3: {  // remove one line
      const size_t end = text.find('\n', at);
      return text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    case 4:
      return text.insert(at, "```\n");
    default:
      return text.insert(at, rng() % 2 ? "~~~\n" : "<!--\n");
  }
}

void expect_reads_back(const document::Document& model) {
  ASSERT_EQ(model.validate(), std::nullopt);
  const std::string text = document::render_document_text(model);
  const document::Document again = document::parse_document(text, "书稿", false);
  EXPECT_EQ(again.nodes, model.nodes) << text;
}

TEST(BodyCaptureProperty, RandomEditsCapturedInTurnKeepTheModelSound) {
  int compared_with_whole_read = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    store::testing::TempDir dir;
    store::OpenDocument doc = store::testing::open_on_disk(dir.path() + "/书稿.md", document_text());
    CaptureRevisionState revisions;
    engines::DiscussState discussions;
    const CaptureKey key{"run", doc.session};
    std::string text = doc.model.node(kSection)->body.str();
    std::optional<uint64_t> last_split;
    for (uint64_t revision = 1; revision <= 40; ++revision) {
      text = edit(std::move(text), rng);
      const CaptureBodyPayload payload{doc.session, std::string(kSection), text, revision, last_split};
      const std::string before = document::render_document_text(doc.model);
      const size_t undo = doc.undo.size();
      // What the whole re-read makes of the text, for a capture that may take the shortcut.
      std::optional<document::Document> whole;
      if (!last_split && doc.model.node(kSection) != nullptr) {
        whole = doc.model;
        whole->node(kSection)->body = base::SharedText(text);
        whole = document::reparse_model(*whole, doc.root_title);
      }
      auto reply = capture_body_into(doc, revisions, key, payload);
      ASSERT_TRUE(reply.has_value());
      if (doc.model.node(kSection) == nullptr) break;  // swallowed by an earlier open block of the outline
      expect_reads_back(doc.model);
      if (whole && reply->status == CaptureStatus::Modeled &&
          !std::get<BodyCaptureReply>(reply->result).structure_changed) {
        EXPECT_EQ(doc.model.nodes, whole->nodes) << text;
        ++compared_with_whole_read;
      }
      const std::string after = document::render_document_text(doc.model);
      if (reply->status == CaptureStatus::Modeled) {
        const auto& result = std::get<BodyCaptureReply>(reply->result);
        if (result.structure_changed) {
          last_split = revision;
          // Undo right after the capture gives back the text before it, redo the text after it
          // (older steps that touched the section are gone).
          ASSERT_FALSE(doc.undo.empty());
          EXPECT_LE(doc.undo.size(), undo + 1);
          ASSERT_TRUE(undo_step(doc, discussions).has_value());
          EXPECT_EQ(document::render_document_text(doc.model), before);
          ASSERT_TRUE(redo_step(doc, discussions).has_value());
          EXPECT_EQ(document::render_document_text(doc.model), after);
        }
      } else {
        EXPECT_EQ(after, before);
      }
      // The same capture again answers what was recorded and changes nothing.
      const uint64_t model_revision = doc.revision;
      auto again = capture_body_into(doc, revisions, key, payload);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->status, reply->status);
      EXPECT_EQ(again->error, reply->error);
      EXPECT_EQ(document::render_document_text(doc.model), after);
      EXPECT_EQ(doc.revision, model_revision);
    }
  }
  EXPECT_GT(compared_with_whole_read, 0);
}

}  // namespace
}  // namespace scrivlane::mutation
