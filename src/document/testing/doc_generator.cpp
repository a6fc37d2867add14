#include "document/testing/doc_generator.h"

#include <random>
#include <string_view>

#include "base/ulid.h"

namespace scrivlane::document::testing {

std::string pool_id(uint64_t n) {
  uint8_t random[10] = {};
  for (int i = 9; i >= 2; --i) {
    random[i] = static_cast<uint8_t>(n & 0xFF);
    n >>= 8;
  }
  return base::ulid_from_parts(1600000000000, random);
}

namespace {

class Gen {
 public:
  Gen(uint64_t seed, const DocGenOptions& options) : rng_(seed), opt_(options) {
    int style = opt_.mixed_endings ? pick(4) : 0;
    style_ = style;  // 0 "\n", 1 "\r\n", 2 mixed, 3 mostly "\n" with lone CRs in lines
    // A third of the texts are wild; a third have only unique marked headings and well-formed
    // special sections (they round-trip unless normalisation applies); a third are pristine
    // (no setext or indented headings either), so they round-trip in both modes.
    mode_ = pick(3);
  }

  std::string run() {
    if (opt_.bom && chance(15)) out_ += "\xEF\xBB\xBF";
    if (opt_.front_matter && chance(25)) front_matter();
    int root_blocks = pick(3);
    for (int i = 0; i < root_blocks; ++i) block();
    for (int s = 0; s < opt_.sections; ++s) {
      heading();
      int blocks = pick(4);
      for (int i = 0; i < blocks; ++i) block();
    }
    // The end: no final newline, trailing blank lines, or as it is.
    int end = pick(4);
    if (end == 0) {
      while (!out_.empty() && (out_.back() == '\n' || out_.back() == '\r')) out_.pop_back();
    } else if (end == 1) {
      nl();
      nl();
    }
    return out_;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void nl() {
    switch (style_) {
      case 0:
        out_ += '\n';
        break;
      case 1:
        out_ += "\r\n";
        break;
      case 2:
        out_ += chance(50) ? "\r\n" : "\n";
        break;
      default:
        out_ += '\n';
        break;
    }
  }

  void line(std::string_view s) {
    out_ += s;
    nl();
  }

  std::string words() {
    static constexpr std::string_view kWords[] = {"雨",  "夜里",   "她说",  "the",    "river", "城门", "𠀋",
                                                  "😀",   "Lorem",  "ipsum", "风",     "章",    "[x]",  "*em*",
                                                  "a:b", "tail #", "\\[",   "一二三", "—",     "光"};
    std::string s;
    int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && chance(60)) s += ' ';
      s += kWords[pick(static_cast<int>(std::size(kWords)))];
    }
    if (style_ == 3 && chance(20)) s += "\rmore";  // a lone carriage return inside a line
    return s;
  }

  std::string some_id() {
    // Mostly fresh ids, sometimes one already used (duplicate), sometimes lower case.
    std::string id;
    if (mode_ == 0 && !ids_.empty() && chance(12)) {
      id = ids_[pick(static_cast<int>(ids_.size()))];
    } else {
      id = pool_id(next_id_++);
      ids_.push_back(id);
    }
    if (chance(10)) {
      for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return id;
  }

  std::string link() {
    std::string target = ids_.empty() ? pool_id(999) : ids_[pick(static_cast<int>(ids_.size()))];
    std::string s = chance(25) ? "!" : "";
    s += "[" + words() + "](rv://" + target;
    if (chance(30)) s += "?rel=but";
    s += ")";
    return s;
  }

  std::string marker() {
    std::string m = chance(15) ? "<!--rv:" : "<!-- rv:";
    m += some_id();
    if (chance(20)) m += " aside";
    if (mode_ == 0 && chance(6)) m += chance(50) ? " role=inbox" : " role=grave";
    if (chance(10)) m += " render=flat";
    if (chance(10)) m += " rel=but";
    if (chance(8)) m += chance(50) ? " epi=可靠" : " epi=reliable";
    if (chance(8)) m += " st=fix";
    if (chance(5)) m += " unknown=1";
    m += chance(15) ? "-->" : " -->";
    if (chance(10)) m += "  ";
    return m;
  }

  void heading() {
    int kind = pick(20);
    if (mode_ == 2 && kind < 2) kind = 4;
    if (mode_ != 0 && kind == 3) kind = 4;
    int level = 1 + pick(4);
    std::string hashes(level, '#');
    if (kind == 0) {  // setext heading
      nl();
      line(words());
      line(chance(50) ? "===" : "---");
      return;
    }
    if (kind == 1) {  // indented heading after a blank line
      nl();
      line("  " + hashes + " " + words());
      return;
    }
    if (kind == 2) {  // special sections, titled, maybe without their role token
      bool inbox = chance(50);
      std::string title = inbox ? "收集箱" : "坟场";
      std::string role = inbox ? " role=inbox" : " role=grave";
      bool& written = inbox ? inbox_written_ : grave_written_;
      bool with_role = chance(50) && (mode_ == 0 || !written);
      if (with_role) written = true;
      bool aside = mode_ != 0 || chance(70);
      line("## " + title + " <!-- rv:" + some_id() + (aside ? " aside" : "") + (with_role ? role : "") + " -->");
      return;
    }
    std::string title = words();
    if (chance(10)) title += " ##";
    if (kind == 3) {  // unmarked
      line(hashes + " " + title);
      return;
    }
    line(hashes + " " + title + " " + marker());
  }

  void front_matter() {
    line("---");
    if (chance(30)) nl();
    line("title: " + words());
    if (chance(30)) line("- item");
    if (chance(20)) line("# comment <!-- rv:" + pool_id(500 + next_id_++) + " -->");
    line(chance(80) ? "---" : "...");
  }

  // A block left open: everything after it, headings included, is read into its body, unless a
  // later fence line happens to close it.
  void open_block() {
    opened_ = true;
    switch (pick(5)) {
      case 0:
        line(chance(50) ? "```" : "~~~~");
        break;
      case 1:
        line("<!-- open " + words());
        break;
      case 2:
        line(chance(50) ? "<pre>" : "<script type=\"x\">");
        break;
      case 3:
        line("<?php " + words());
        break;
      default:
        line("<![CDATA[ " + words());
        break;
    }
    line(words());
  }

  void block() {
    if (!opened_ && chance(2)) {
      open_block();
      return;
    }
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        line(words() + (chance(40) ? " " + link() : "") + (chance(20) ? " `" + link() + "`" : ""));
        break;
      case 3:
        nl();
        break;
      case 4: {  // fenced code holding a heading line
        std::string fence = chance(50) ? "```" : "~~~";
        line(fence + (chance(30) ? "js" : ""));
        line("# not a heading <!-- rv:" + some_id() + " -->");
        line(link());
        line(fence);
        break;
      }
      case 5:  // an HTML block that ends at a blank line
        nl();
        line("<div>");
        line("## inside html");
        nl();
        break;
      case 6:  // a comment spanning lines
        line("<!-- note");
        line("# hidden");
        line("-->");
        break;
      case 7:
        line("- " + words());
        line(chance(50) ? "Under a list" : "  continued");
        if (chance(50)) line("===");
        break;
      case 8:
        line("> " + words());
        break;
      case 9:
        line("#");  // a lone hash is body text
        break;
      case 10:
        line("    # indented code " + words());
        break;
      default:
        line(words() + " " + link());
        break;
    }
  }

  std::mt19937_64 rng_;
  DocGenOptions opt_;
  int style_ = 0;
  int mode_ = 0;
  bool inbox_written_ = false;
  bool grave_written_ = false;
  bool opened_ = false;
  std::string out_;
  std::vector<std::string> ids_;
  uint64_t next_id_ = 1;
};

}  // namespace

std::string generate_document_text(uint64_t seed, const DocGenOptions& options) { return Gen(seed, options).run(); }

}  // namespace scrivlane::document::testing
