/*
 * Checks the mode file parser, the mode name rules, the extension and order rules of the modes
 * folder, and the reader of the listing payload. Most of it is tables of inputs with exact
 * results, error texts included, so a changed wording shows up here. The inputs are built in
 * memory, apart from one attempt to list a folder that is expected not to exist.
 */
#include "modes/mode_file.h"

#include <string>

#include <gtest/gtest.h>

#include "modes/list_modes_payload.h"
#include "modes/modes_folder.h"

namespace scrivlane::modes {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ModeFileTest, ParsesFrontMatterAndInstructions) {
  // The expected modes list instructions, description, web and slot, in the order the struct
  // declares them. "---- trailing" still closes the front matter, because just the first three
  // hyphens of that line are matched.
  struct Case {
    std::string text;
    DiscussionMode mode;
  } cases[] = {
      {"  Be brief.  \n", {"Be brief.", "", false, "research"}},
      {"\xEF\xBB\xBF---\ndescription: d\nweb: yes\nslot: chat\n---\nGo.", {"Go.", "d", true, "chat"}},
      {"---\r\ndescription: \"quoted\"\r\nslot: 'chat'\r\n---\r\nGo.\r\n", {"Go.", "quoted", false, "chat"}},
      {"--- \nweb: true\n---\nGo.", {"--- \nweb: true\n---\nGo.", "", false, "research"}},
      {"---\n---\nGo.", {"Go.", "", false, "research"}},
      {"---\nweb: true\n---- trailing\nGo.", {"Go.", "", true, "research"}},
      {"---\n  # a comment\n\n  web : no \nweb: true\n---\nGo.", {"Go.", "", true, "research"}},
      {"---\ndescription:\n---\nGo.", {"Go.", "", false, "research"}},
  };
  for (const auto& c : cases) {
    auto mode = parse_mode_file(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a mode. ASSERT leaves the test before the dereference below.
    ASSERT_TRUE(mode.has_value()) << c.text << ": " << mode.error().text();
    EXPECT_EQ(*mode, c.mode) << c.text;
  }
}

TEST(ModeFileTest, RefusesWithExactTexts) {
  // The case with "slot: x" followed by "bogus" shows that the earlier line is the one reported. A
  // closing line with no line break after it still closes, so that file lacks instructions, not a
  // closing line.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"---\nweb: true\nGo.", "the frontmatter has no closing ---"},
      {"---\nweb: true\n---", "the mode has no instructions"},
      {"---\nweb: true\n---\n  \n", "the mode has no instructions"},
      {"", "the mode has no instructions"},
      {"---\nweb: True\n---\nGo.", "web must be true or false, not True"},
      {"---\nslot: both\n---\nGo.", "slot must be chat or research, not both"},
      {"---\nWeb: true\n---\nGo.", "unknown key Web"},
      {"---\n  just words  \n---\nGo.", "not a key: value line: just words"},
      {"---\nslot: x\nbogus\n---\nGo.", "slot must be chat or research, not x"},
      {repeat("字", 20001), "the instructions are longer than 20000 characters"},
  };
  for (const auto& c : cases) {
    auto mode = parse_mode_file(c.text);
    ASSERT_FALSE(mode.has_value()) << c.text;
    EXPECT_EQ(mode.error().text(), c.error) << c.text;
  }
  // 20,000 of these three-byte characters are 60,000 bytes, so passing here shows that the limit
  // counts characters.
  EXPECT_TRUE(parse_mode_file(repeat("字", 20000)).has_value());
}

// 80 three-byte characters pass while 81 letters fail, so length is counted in characters. The
// trailing U+3000 counts as white space, and the bytes C2 85 are the single control character
// U+0085.
TEST(ModeFileTest, ModeNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},           {repeat("反", 80), true}, {"Devil's advocate", true}, {"", false},
      {".hidden", false},    {" lead", false},         {"trail\u3000", false},     {"x:y", false},
      {"a/b", false},        {"a\\b", false},          {"a\xEF\xBB\xBF", false},   {"tab\there", false},
      {"c1\xC2\x85", false}, {repeat("a", 81), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_mode_name(c.name), c.valid) << c.name;
}

TEST(ModesFolderTest, ExtensionAndOrder) {
  for (const char* taken : {"a.md", "a.MD", "a.b.md", "B.Md"}) EXPECT_TRUE(has_mode_file_extension(taken)) << taken;
  for (const char* left : {".md", "a.mdx", "notes", "a.txt", "a."}) EXPECT_FALSE(has_mode_file_extension(left)) << left;
  std::vector<std::string> paths = {"/m/a.md", "/m/Z.MD", "/m/B.md"};
  sort_mode_entries(paths);
  // Byte order puts capitals before small letters: Z is 0x5A and a is 0x61.
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/B.md", "/m/Z.MD", "/m/a.md"}));
  EXPECT_FALSE(read_mode_dir_entries("/nonexistent/modes").has_value());
}

TEST(ListModesPayloadTest, ObjectAndArrayForms) {
  using base::Json;
  EXPECT_EQ(*read_list_modes(Json::object()), (ListModes{false, ""}));
  EXPECT_EQ(*read_list_modes(Json::array()), (ListModes{false, ""}));
  EXPECT_EQ(*read_list_modes(Json::parse(R"([true,"en"])")), (ListModes{true, "en"}));
  // The members are swapped on purpose: objects go by name, arrays by position.
  EXPECT_EQ(*read_list_modes(Json::parse(R"({"lang":"zh","ensure":true})")), (ListModes{true, "zh"}));
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"ensure":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"lang":null})", "invalid type: unit value, expected a string"},
      {R"({"extra":1})", "unknown field `extra`, expected `ensure` or `lang`"},
      {R"([true,"en",1])", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: unit value, expected struct ListModes"},
  };
  for (const auto& c : cases) {
    auto read = read_list_modes(Json::parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace scrivlane::modes
