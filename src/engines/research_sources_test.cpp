#include "engines/research_sources.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

using discussions::record::DiscussionFile;
using discussions::record::SourceRef;

}  // namespace
}  // namespace scrivlane::engines

namespace scrivlane::discussions::record {
void PrintTo(const SourceRef& s, std::ostream* os) { *os << s.url << " [" << s.title.value_or("-") << "]"; }
}  // namespace scrivlane::discussions::record

namespace scrivlane::engines {
namespace {

SourceRef titled(std::string url, std::string title) { return {std::move(title), std::move(url)}; }
SourceRef bare(std::string url) { return {std::nullopt, std::move(url)}; }

TEST(ExtractSourceUrls, FindsMarkdownThenHttpThenHttpsLinks) {
  const std::string long_host(4096 - 7, 'a');  // "http://" + these: exactly 4,096 bytes
  struct Case {
    std::string text;
    std::vector<SourceRef> sources;
  };
  const std::vector<Case> cases = {
      // A Markdown link and the same address later written bare, ending a sentence.
      {"See [the paper](https://ex.org/p) and https://ex.org/p.", {titled("https://ex.org/p", "the paper")}},
      {"[](https://ex.org/a)", {bare("https://ex.org/a")}},
      {"[ spaced ]( https://ex.org/a\t)", {titled("https://ex.org/a", "spaced")}},
      // A space between "]" and "(": no Markdown link, but the bare pass stops at ")".
      {"[x] (https://ex.org/b)", {bare("https://ex.org/b")}},
      {"[x](ftp://ex.org/c) [y](/local)", {}},
      {"(http://ex.org/d) and http://ex.org/e。next", {bare("http://ex.org/d"), bare("http://ex.org/e")}},
      {"http://ex.org/f., done", {bare("http://ex.org/f")}},
      {"go to http://ab now", {bare("http://ab")}},
      {"go to http://a now", {}},
      {"https://) https://", {}},
      {"http://one.x https://two.x http://three.x",
       {bare("http://one.x"), bare("http://three.x"), bare("https://two.x")}},
      {"[a](http://dup.x) [a](http://dup.x)", {titled("http://dup.x", "a"), titled("http://dup.x", "a")}},
      // Stop characters: white space beyond ASCII, quotes, brackets and fullwidth punctuation.
      {"http://u.x\u3000http://v.x\"http://w.x'http://y.x}http://z.x]http://q.x<http://r.x>",
       {bare("http://u.x"), bare("http://v.x"), bare("http://w.x"), bare("http://y.x"), bare("http://z.x"),
        bare("http://q.x"), bare("http://r.x")}},
      {"http://a.x\uFF0Chttp://b.x\uFF1Bhttp://c.x\u3001http://d.x\u300Dhttp://e.x\u300Bhttp://f.x\u00A0",
       {bare("http://a.x"), bare("http://b.x"), bare("http://c.x"), bare("http://d.x"), bare("http://e.x"),
        bare("http://f.x")}},
      // A link may carry non-ASCII characters that are not stops.
      {"http://ex.org/caf\u00e9 end", {bare("http://ex.org/caf\u00e9")}},
      // Brackets inside one another: the first "]" after the "[" decides.
      {"[[a](http://in.x)", {titled("http://in.x", "[a")}},
      {"[a](http://x.x [b](http://y.x)",
       {titled("http://x.x [b](http://y.x", "a"), titled("http://y.x", "b"), bare("http://x.x")}},
      // The bound of a bare link is 4,096 bytes after its trim.
      {"http://" + long_host + "...", {bare("http://" + long_host)}},
      {"http://" + long_host + "b", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_source_urls(c.text), c.sources) << c.text.substr(0, 80);
}

TEST(ExtractSourceUrls, ALongMarkdownTargetIsNotBoundLikeABareLink) {
  std::string url = "https://ex.org/" + std::string(5000, 'p');
  EXPECT_EQ(extract_source_urls("[t](" + url + ")"), (std::vector<SourceRef>{titled(url, "t")}));
}

TEST(MergeSources, KeepsOrderAndFillsOnlyAMissingTitle) {
  DiscussionFile record;
  record.sources = {bare("https://a.x"), titled("https://b.x", "B"), bare("https://c.x")};
  merge_sources(record, {titled("https://c.x", "C"), titled("https://b.x", "other"), bare("https://a.x"),
                         titled("https://d.x", "D"), bare("https://d.x"), titled("https://a.x", "A")});
  EXPECT_EQ(record.sources, (std::vector<SourceRef>{titled("https://a.x", "A"), titled("https://b.x", "B"),
                                                    titled("https://c.x", "C"), titled("https://d.x", "D")}));
  // Two equal Markdown links of one answer add their url once.
  merge_sources(record, extract_source_urls("[e](http://e.x) [e](http://e.x)"));
  EXPECT_EQ(record.sources.size(), 5u);
  EXPECT_EQ(record.sources.back(), titled("http://e.x", "e"));
}

}  // namespace
}  // namespace scrivlane::engines
