/*
 * Checks the parser, the merge and the matcher, against the built-in text and against small tables
 * made in place. Tests of the user file run build_confusion_table under a ScopedHome, while
 * matcher tests call merge_confusion_table and mostly reduce findings to offsets and text through
 * `hits`; the last test compares whole findings. Sizes of the built-in table are written as
 * literals, so a change to its text has to be carried over here.
 */
#include "proof/confusion_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "platform/testing/temp_dir.h"
#include "proof/testing/proof_fixture.h"

namespace scrivlane::proof {
namespace {

using testing::ScopedHome;

// The rows of the built-in text that every build must carry exactly as written.
const char* const kQuotedRows[] = {
    "坚持不解 => 坚持不懈 # 懈 = 松懈 ! 坚持不解释|坚持不解决|坚持不解散",
    "登陆 => 登录 # 登录 = log in；登陆 = 上岸 ! "
    "登陆作战|登陆点|登陆艇|诺曼底登陆|登陆战|抢滩登陆|台风登陆|登陆月球|登陆火星|登陆舰|成功登陆|登陆地点",
    "叠代 => 迭代 # 迭 = 交替 ! 叠代码|重叠代|层叠代|折叠代",
    "迭加 => 叠加 # 叠 = 累积 ! 更迭加|交迭加",
    "罗辑 => 逻辑 ! 罗辑思维",
    "掘起 => 崛起 # 崛 = 高起 ! 挖掘起|发掘起|掘起来|开掘起",
    "既使 => 即使 # 即使 = 就算；既 = 已经 ! 既使用|既使人",
    "豪不 => 毫不 # 毫 = 一点点 ! 自豪不|富豪不|豪不吝",
    "做为 => 作为 # 作为 = 当作 ! 叫做为|看做为|称做为|当做为|做为难|唤做为",
    "摩合 => 磨合 # 磨 = 相互磨到贴合 ! 按摩合|推拿摩合",
    "再接再励 => 再接再厉 # 厉 = 猛烈；励 = 劝勉",
    "变本加利 => 变本加厉",
    "病入膏盲 => 病入膏肓 # 肓 = 心下膈上，音 huāng",
    "阀值 => 阈值 # 阈 = 门槛，音 yù；阀用于阀门",
    "挖墙角 => 挖墙脚",
    "必须品 => 必需品 # 必需 = 必要的；必须 = 一定要",
    "分部式 => 分布式",
    "身分证 => 身份证",
    "付作用 => 副作用",
    "厉厉在目 => 历历在目 # 历 = 经历；厉 = 猛烈",
    "历历在木 => 历历在目 # 目 = 眼睛",
    "历历在幕 => 历历在目 # 目 = 眼睛",
    "天启晴朗 => 天气晴朗",
    "天气明朗 => 天气晴朗 # 晴 = 天晴",
    "天启明朗 => 天气晴朗",
    "帐号 => 账号 # 账 = 钱财相关；帐 = 布幔",
    "账篷 => 帐篷 # 帐 = 布幔，巾字旁；账用于钱财",
    "截止目前 => 截至目前 # 截至 = 到…为止",
};

// A failed ASSERT leaves only this function, so the calling test carries on with its next check.
void expect_builtin_table(const ConfusionTable& table) {
  ASSERT_EQ(table.entries.size(), 217u);
  size_t with_reason = 0;
  std::set<std::string> with_exceptions;
  size_t by_length[5] = {};
  for (const ConfusionEntry& e : table.entries) {
    if (e.reason) ++with_reason;
    if (!e.exceptions.empty()) with_exceptions.insert(e.wrong);
    const size_t chars = base::scalar_count(e.wrong);
    // Also guards the next line, since `by_length` has slots 0 to 4 only.
    ASSERT_LE(chars, 4u) << e.wrong;
    ++by_length[chars];
  }
  EXPECT_EQ(with_reason, 152u);
  // All ten forms appear in kQuotedRows, so the loop below compares their exception lists in full.
  EXPECT_EQ(with_exceptions, (std::set<std::string>{"坚持不解", "登陆", "叠代", "迭加", "罗辑", "掘起", "既使", "豪不",
                                                    "做为", "摩合"}));
  // 154 + 58 + 5 = 217, which leaves no room for a one-character wrong form.
  EXPECT_EQ(by_length[4], 154u);
  EXPECT_EQ(by_length[2], 58u);
  EXPECT_EQ(by_length[3], 5u);
  EXPECT_EQ(table.entries.front().wrong, "再接再励");
  EXPECT_EQ(table.entries.back().wrong, "家俱");
  for (const char* row : kQuotedRows) {
    // Dereferenced unchecked, so each quoted row must stay a line that parses.
    const ConfusionEntry quoted = *parse_confusion_line(row);
    auto it = std::find_if(table.entries.begin(), table.entries.end(),
                           [&](const ConfusionEntry& e) { return e.wrong == quoted.wrong; });
    ASSERT_NE(it, table.entries.end()) << row;
    EXPECT_EQ(*it, quoted) << row;
  }
}

TEST(ConfusionTableTest, TheBuiltInTextIsLaidOutAsWrittenAndHoldsExactlyItsEntries) {
  const std::string_view text = builtin_confusion_text();
  // Together with the closing feed checked next, this means 246 complete lines and no unfinished
  // one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 246);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("# Chinese confusion table — 中文错别字表\n#\n# One entry per line:\n"));
  for (const char* row : kQuotedRows) {
    // The feeds on both sides make this a whole-line match, so a row with something added at
    // either end fails.
    EXPECT_NE(text.find("\n" + std::string(row) + "\n"), std::string_view::npos) << row;
  }
  EXPECT_NE(text.find("\n\n# " + std::string(64, '-') + " 技术写作高频\n\n阀值 => "), std::string_view::npos);
  expect_builtin_table(merge_confusion_table(text, std::nullopt));
}

TEST(ConfusionTableTest, WithoutHomeOrWithAnUnreadableUserFileOnlyTheBuiltInEntries) {
  {
    ScopedHome home(std::nullopt);
    expect_builtin_table(build_confusion_table());
  }
  platform::testing::TempDir dir;
  std::filesystem::create_directories(dir / ".config/scrivlane");
  ScopedHome home(dir.path());
  expect_builtin_table(build_confusion_table());  // no file
  // The first line is well formed and would replace the built-in 登陆 row, so the check passes only
  // if the bad bytes reject the whole file.
  dir.write(".config/scrivlane/confusions.txt", "登陆 => 登录\n\xff\xfe\n");
  expect_builtin_table(build_confusion_table());  // not UTF-8
  // The path must be free before mkfifo can create it. A plain blocking open of a FIFO for reading
  // waits for a writer, and none ever comes here.
  std::filesystem::remove(dir / ".config/scrivlane/confusions.txt");
  ASSERT_EQ(::mkfifo((dir / ".config/scrivlane/confusions.txt").c_str(), 0600), 0);
  expect_builtin_table(build_confusion_table());  // not a regular file: not waited for
}

TEST(ConfusionTableTest, TheUserFileReplacesRowsWholeAndFollowsTheBuiltInEntries) {
  platform::testing::TempDir dir;
  std::filesystem::create_directories(dir / ".config/scrivlane");
  // The carriage return must be trimmed, or the right form compared below would end in it.
  dir.write(".config/scrivlane/confusions.txt", "登陆 => 登录\r\n甲乙 => 丙 # 一\n甲乙 => 丁\n");
  ScopedHome home(dir.path());
  const ConfusionTable table = build_confusion_table();
  // 217 built-in entries less the replaced 登陆 row make 216; all three user lines follow, since a
  // wrong form repeated within the user file is kept.
  ASSERT_EQ(table.entries.size(), 216u + 3u);
  // Empty exceptions and no reason show that nothing is inherited from the replaced row.
  EXPECT_EQ(table.entries[216], (ConfusionEntry{"登陆", "登录", {}, std::nullopt}));
  EXPECT_EQ(table.entries[217].right, "丙");
  EXPECT_EQ(table.entries[218].right, "丁");
  EXPECT_EQ(std::count_if(table.entries.begin(), table.entries.end(),
                          [](const ConfusionEntry& e) { return e.wrong == "登陆"; }),
            1);
}

TEST(ConfusionTableTest, ParsesLinesByTheirSeparators) {
  struct Case {
    std::string line;
    std::optional<ConfusionEntry> entry;
  };
  // Most cases vary one separator at a time. `a => b => c` is cut at the first arrow only, and the
  // fullwidth ＃ is ordinary text, not a separator.
  const Case cases[] = {
      {"做为 => 作为", ConfusionEntry{"做为", "作为", {}, std::nullopt}},
      {"做为=>作为", std::nullopt},
      {"做为 =>作为", std::nullopt},
      {"# 做为 => 作为", std::nullopt},
      {"   ", std::nullopt},
      {" => 作为", std::nullopt},
      {"做为 => ", std::nullopt},
      {"做为 => 作为 #", ConfusionEntry{"做为", "作为 #", {}, std::nullopt}},
      {"做为 => 作为 !", ConfusionEntry{"做为", "作为 !", {}, std::nullopt}},
      {"做为 => 作为 #  ", ConfusionEntry{"做为", "作为 #", {}, std::nullopt}},
      {"做为 => 作为 #   ! 叫做为", ConfusionEntry{"做为", "作为", {"叫做为"}, std::nullopt}},
      {"做为 => 作为 # 作为 = 当作 ! |叫做为||看做为 | ",
       ConfusionEntry{"做为", "作为", {"叫做为", "看做为"}, "作为 = 当作"}},
      {"\u3000做为 => 作为 # 理由\u3000\r", ConfusionEntry{"做为", "作为", {}, "理由"}},
      {"\u00a0做为\u3000 => 作为", ConfusionEntry{"做为", "作为", {}, std::nullopt}},
      {"做为 \u3000=> 作为", std::nullopt},  // only a blank serves around the arrow
      {"a => b => c", ConfusionEntry{"a", "b => c", {}, std::nullopt}},
      {"a => b ! x # y", ConfusionEntry{"a", "b", {"x # y"}, std::nullopt}},
      {"a => b＃c", ConfusionEntry{"a", "b＃c", {}, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_confusion_line(c.line), c.entry) << c.line;
  // The blank line and the one without an arrow drop out; the last line counts though no feed ends
  // it.
  EXPECT_EQ(parse_confusion_text("a => b\n\nbad\nc => d").size(), 2u);
}

// The part of a finding that matcher tests compare: a half-open range in UTF-16 units, so 登陆 at
// the start of a text is 0 to 2.
struct Hit {
  uint32_t from;
  uint32_t to;
  std::string text;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Lets gtest print a failed comparison readably; it is found by argument-dependent lookup, so it
// must share a namespace with Hit.
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.from << "-" << h.to << ":" << h.text; }

// Keeps the order of the findings, so expected lists must be written in text order.
std::vector<Hit> hits(const ConfusionTable& table, std::string_view text, uint32_t from = 0,
                      const IgnoreSet& ignore = {}) {
  std::vector<ProofFinding> findings;
  match_confusions(table, text, from, ignore, findings);
  std::vector<Hit> out;
  for (const ProofFinding& f : findings) out.push_back({f.from, f.to, f.text});
  return out;
}

TEST(MatchConfusionsTest, ExceptionsCoverOnlyTheMatchesTheySpan) {
  const ConfusionTable table = merge_confusion_table(builtin_confusion_text(), std::nullopt);
  struct Case {
    std::string text;
    std::vector<Hit> hits;
  };
  // Offsets count UTF-16 units, not bytes: in 诺曼底登陆，然后登陆 the first 登陆 is covered, and the second
  // starts at 5 + 1 + 2 = 8. The emoji takes two units, so 做为 after it starts at 2.
  const Case cases[] = {
      {"诺曼底登陆", {}},
      {"叫做为什么", {}},
      {"做为难题", {}},  // an exception may start where the match starts
      {"登陆后，我们谈到诺曼底登陆", {{0, 2, "登陆"}}},
      {"诺曼底登陆，然后登陆", {{8, 10, "登陆"}}},
      {"做为做为", {{0, 2, "做为"}, {2, 4, "做为"}}},
      {"他做为一名作者", {{1, 3, "做为"}}},
      {"😀做为", {{2, 4, "做为"}}},
      {"abc帐号和帐户", {{3, 5, "帐号"}, {6, 8, "帐户"}}},
      {"再接再励", {{0, 4, "再接再励"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hits(table, c.text), c.hits) << c.text;
  // The segment's own offset is added to the one unit before the match: 12 + 1 = 13.
  EXPECT_EQ(hits(table, "他做为", 12), (std::vector<Hit>{{13, 15, "做为"}}));
}

TEST(MatchConfusionsTest, TheLongestFormWinsAndTheShorterIsTriedWhenItIsSetAside) {
  const ConfusionTable table = merge_confusion_table(builtin_confusion_text(), "登陆页 => 登录页 ! 登陆页面\n");
  // The user entry stands last in the table but is tried first, being 9 bytes long against 6 for
  // 登陆.
  EXPECT_EQ(hits(table, "打开登陆页"), (std::vector<Hit>{{2, 5, "登陆页"}}));
  // 登陆页面 spans the longer form, so the built-in 登陆 is tried next, and none of its exceptions
  // occurs here.
  EXPECT_EQ(hits(table, "打开登陆页面"), (std::vector<Hit>{{2, 4, "登陆"}}));
  // A user line with a built-in wrong form replaces the row and its exceptions.
  const ConfusionTable replaced = merge_confusion_table(builtin_confusion_text(), "登陆 => 登录\n");
  EXPECT_EQ(hits(replaced, "诺曼底登陆"), (std::vector<Hit>{{3, 5, "登陆"}}));
}

TEST(MatchConfusionsTest, MatchesNeverOverlapAndAnIgnoredMatchStillCoversItsSpan) {
  const ConfusionTable table = merge_confusion_table("", "甲乙 => 丙\n乙丁 => 戊\n");
  // 乙 ends one wrong form and begins the other, so in 甲乙丁 both entries lay claim to it.
  EXPECT_EQ(hits(table, "甲乙丁"), (std::vector<Hit>{{0, 2, "甲乙"}}));
  EXPECT_EQ(hits(table, "甲乙乙丁"), (std::vector<Hit>{{0, 2, "甲乙"}, {2, 4, "乙丁"}}));
  // If ignoring a match released its span, 乙丁 would be reported here from 1 to 3.
  EXPECT_EQ(hits(table, "甲乙丁", 0, IgnoreSet{"zh:甲乙"}), std::vector<Hit>{});
  // An ignored key silences only its own entry; the other one is still reported.
  EXPECT_EQ(hits(table, "乙丁甲乙", 0, IgnoreSet{"zh:甲乙"}), (std::vector<Hit>{{0, 2, "乙丁"}}));
}

TEST(MatchConfusionsTest, AnExceptionThatOverlapsItselfCountsItsOccurrencesWithoutOverlap) {
  // Left to right without overlap, 甲乙甲 occurs in 甲乙甲乙甲 once, at 0: it spans the 乙 at 1 and
  // not the one at 3.
  const ConfusionTable table = merge_confusion_table("", "乙 => 丙 ! 甲乙甲\n");
  EXPECT_EQ(hits(table, "甲乙甲乙甲"), (std::vector<Hit>{{3, 4, "乙"}}));
  // Here the exception occurs at 1, so it spans the 乙 at 2 but starts too late for the one at 0.
  EXPECT_EQ(hits(table, "乙甲乙甲"), (std::vector<Hit>{{0, 1, "乙"}}));
}

TEST(MatchConfusionsTest, AFindingCarriesTheEntry) {
  const ConfusionTable table = merge_confusion_table(builtin_confusion_text(), std::nullopt);
  std::vector<ProofFinding> findings;
  match_confusions(table, "变本加利", 3, {}, findings);
  // Goes into the same vector as the call before, which shows that findings are appended and
  // earlier ones kept.
  match_confusions(table, "做为", 10, {}, findings);
  ASSERT_EQ(findings.size(), 2u);
  // The row for 变本加利 gives no reason, so the note must be absent rather than an empty string.
  EXPECT_EQ(findings[0], (ProofFinding{3, 7, "变本加利", ProofKind::Zh, {"变本加厉"}, std::nullopt, "zh:变本加利"}));
  EXPECT_EQ(findings[1], (ProofFinding{10, 12, "做为", ProofKind::Zh, {"作为"}, "作为 = 当作", "zh:做为"}));
}

}  // namespace
}  // namespace scrivlane::proof
