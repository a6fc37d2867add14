/*
 * Sends collect commands through a `MaterialWorld` and compares the answer, the record file and
 * the journal, so that a refusal or a failed write is seen to leave nothing behind. Shape errors
 * are checked on the input reader directly, and one of them is sent through the command as well to
 * see how its text is wrapped. Fault plans provoke the disk errors.
 */
#include "materials/commands/collect_material.h"

#include <gtest/gtest.h>

#include "journal/last_journal_error.h"
#include "materials/commands/testing/material_world.h"
#include "materials/material_store.h"
#include "platform/fault_plan.h"

namespace scrivlane::materials::commands {
namespace {

using testing::json;
using testing::MaterialWorld;

// The answer expected when `collect_body` refuses an input: its plain failure text arrives as the
// detail, under the code "invalid-target".
json target(std::string_view detail) { return {{"code", "invalid-target"}, {"detail", detail}}; }

TEST(CollectMaterial, AQuoteIsWrittenJournalledAndSummarised) {
  MaterialWorld w;
  // The id the first collect in a fresh world will receive, taken beforehand so that the answer,
  // the file and the journal line can be compared as whole texts.
  const std::string id = testing::first_id();
  // One input covers both results of trimming: the text and the cite lose their outer whitespace,
  // and the note, a single space, counts as not given.
  testing::CapturedAnswer answer = w.collect({{"kind", "quote"},
                                              {"anchor", testing::kNodeTwo},
                                              {"text", " \n 引文 words \n"},
                                              {"cite", " p. 3 "},
                                              {"note", " "}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(id.size(), 26u);
  // The summary holds every key, with null where there is nothing to show. For a quote, the
  // trimmed text serves as the title and the cite as the detail.
  EXPECT_EQ(answer.value, (json{{"id", id},
                                {"kind", "quote"},
                                {"anchor", testing::kNodeTwo},
                                {"anchorTitle", "Two 二"},
                                {"updatedAt", "2026-12-28T06:00:00Z"},
                                {"note", nullptr},
                                {"title", "引文 words"},
                                {"detail", "p. 3"},
                                {"url", nullptr},
                                {"mode", nullptr},
                                {"live", nullptr},
                                {"turns", nullptr},
                                {"mime", nullptr},
                                {"bytes", nullptr},
                                {"blobPath", nullptr}}));
  // Compared byte for byte, which fixes the key order, the two-space indent and the missing final
  // newline. The blank note has no key here, whereas the summary shows it as null.
  EXPECT_EQ(testing::read_text(w.record_path(id)), "{\n  \"id\": \"" + id +
                                                       "\",\n"
                                                       "  \"anchor\": \"01HZZZZZZZZZZZZZZZZZZZZZ0C\",\n"
                                                       "  \"anchor_title\": \"Two 二\",\n"
                                                       "  \"kind\": \"quote\",\n"
                                                       "  \"created_at\": \"2026-12-28T06:00:00Z\",\n"
                                                       "  \"updated_at\": \"2026-12-28T06:00:00Z\",\n"
                                                       "  \"text\": \"引文 words\",\n"
                                                       "  \"cite\": \"p. 3\"\n"
                                                       "}");
  // "ts" is the instant of "created_at" in milliseconds since the Unix epoch.
  EXPECT_EQ(w.journal_lines(),
            std::vector<std::string>{R"({"ev":"material-collect","kind":"quote","material":")" + id +
                                     R"(","node":"01HZZZZZZZZZZZZZZZZZZZZZ0C","ts":1798437600000})"});
}

TEST(CollectMaterial, ALinkKeepsEveryGivenText) {
  MaterialWorld w;
  testing::CapturedAnswer answer = w.collect({{"kind", "link"},
                                              {"anchor", testing::kNodeOne},
                                              {"url", " https://e.org/ "},
                                              {"title", " "},
                                              {"text", "said"},
                                              {"excerpt", "\nfrom the page\n"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["title"], "https://e.org/");  // a blank title: the URL
  EXPECT_EQ(answer.value["detail"], "from the page");
  EXPECT_EQ(answer.value["url"], "https://e.org/");
  // The summary has no place for a link's own text, so the record is read back to see that "said"
  // was kept. It also shows that the URL used as title belongs to the summary alone: the stored
  // title stays absent.
  auto record = read_material_file(w.materials().string(), answer.value["id"].get<std::string>());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "said");
  EXPECT_EQ(record->title, std::nullopt);
  EXPECT_EQ(record->excerpt, "from the page");
}

TEST(CollectMaterial, RefusedBodiesWriteNothing) {
  MaterialWorld w;
  // The second row shows that a URL does not stand in for a quote's text, the third that text does
  // not stand in for a link's URL.
  const struct {
    json input;
    json answer;
  } cases[] = {
      {{{"kind", "quote"}, {"anchor", testing::kNodeOne}, {"text", " \n\t "}}, target("a quote needs some text")},
      {{{"kind", "quote"}, {"anchor", testing::kNodeOne}, {"url", "https://e.org/"}},
       target("a quote needs some text")},
      {{{"kind", "link"}, {"anchor", testing::kNodeOne}, {"url", "  "}, {"text", "t"}}, target("a link needs a URL")},
      // The anchor is checked first.
      {{{"kind", "quote"}, {"anchor", "gone"}}, target("the anchor node no longer exists")},
  };
  for (const auto& c : cases) EXPECT_EQ(w.collect(c.input).value, c.answer) << c.input.dump();
  // The rows share one world, so these two checks after the loop cover all of them.
  EXPECT_TRUE(w.material_names().empty());
  EXPECT_TRUE(w.journal_lines().empty());
}

TEST(CollectMaterial, PayloadReaderRefusals) {
  const std::string n = testing::kNodeOne;
  // The null note is refused although a missing note is fine. Of the arrays, one element is too
  // short because the anchor is required, and nine is one more than the eight members.
  const struct {
    json input;
    std::string reason;
  } cases[] = {
      {{{"kind", "file"}, {"anchor", n}}, "unknown variant `file`, expected `quote` or `link`"},
      {{{"kind", "Quote"}, {"anchor", n}}, "unknown variant `Quote`, expected `quote` or `link`"},
      {{{"kind", "quote"}, {"anchor", n}, {"note", nullptr}}, "invalid type: null, expected a string"},
      {{{"kind", "quote"}, {"anchor", ""}}, "value must not be empty"},
      {{{"kind", "quote"}, {"anchor", n}, {"page", 1}},
       "unknown field `page`, expected one of `kind`, `anchor`, `note`, `url`, `title`, `excerpt`, `text`, `cite`"},
      {json::array({"quote"}), "invalid length 1, expected struct CollectInputV2 with 8 elements"},
      {json::array({"quote", n, "", "", "", "", "t", "", "extra"}),
       "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_collect_input(c.input);
    // Stops the test at a row that is wrongly accepted, because the next line reads an error that
    // exists only after a refusal.
    ASSERT_FALSE(read) << c.input.dump();
    EXPECT_EQ(read.error().text(), c.reason) << c.input.dump();
  }
  // An array may leave trailing optional members off.
  auto short_form = read_collect_input(json::array({"link", n, "note", "https://e.org/"}));
  // The four elements fill kind, anchor, note and url; text is the seventh member and so is not
  // given.
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->url, "https://e.org/");
  EXPECT_EQ(short_form->text, std::nullopt);

  MaterialWorld w;
  testing::CapturedAnswer refused = w.collect({{"kind", "file"}, {"anchor", n}});
  // A payload that cannot be read is answered with a plain string naming the argument and the
  // command, not with the code and detail object of a refused body.
  EXPECT_EQ(refused.value,
            "invalid args `envelope` for command `v2_material_collect_material`: unknown variant "
            "`file`, expected `quote` or `link`");
}

TEST(CollectMaterial, AFailedRecordWriteLeavesNothingAndAFailedJournalIsKept) {
  MaterialWorld w;
  const json quote = {{"kind", "quote"}, {"anchor", testing::kNodeOne}, {"text", "t"}};
  {
    platform::ScopedFaultPlan faults;
    // The fault matches the staging file's name, so the write fails before the record has its
    // final name. The empty listing below shows that the staging file is gone too.
    faults.fail(platform::FileOp::Write, ".json.tmp~");
    EXPECT_EQ(w.collect(quote).value,
              (json{{"code", "write-failed"}, {"detail", "cannot write material: Input/output error (os error 5)"}}));
  }
  EXPECT_TRUE(w.material_names().empty());
  EXPECT_TRUE(w.journal_lines().empty());

  (void)journal::take_last_journal_error();
  {
    // The stored journal error was emptied just before, so the one read at the end must come from
    // this collect.
    platform::ScopedFaultPlan faults;
    faults.fail(platform::FileOp::Open, "journal.jsonl");
    // A journal that cannot be opened does not alter the answer; the failure is visible only
    // through `take_last_journal_error`.
    EXPECT_TRUE(w.collect(quote).ok);
  }
  // Exactly one, since the first collect left nothing.
  EXPECT_EQ(w.material_names().size(), 1u);
  EXPECT_EQ(journal::take_last_journal_error(), "cannot open journal: Input/output error (os error 5)");
}

}  // namespace
}  // namespace scrivlane::materials::commands
