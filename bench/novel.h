// A generated Chinese novel for benchmarks: one Markdown manuscript with a title heading, parts
// and chapters, every heading marked with its id, Chinese prose with some English and astral
// characters, rv:// references and embeds between sections, a fenced block now and then, and the
// inbox and graveyard at the end. Deterministic: the same arguments give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::bench {

struct Novel {
  std::string text;
  // Ids of all sections in text order (the title node first).
  std::vector<std::string> ids;
};

namespace novel_detail {

// A small deterministic generator (SplitMix64), the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// A 26-character upper-case ULID text for section number n.
inline std::string section_id(uint64_t n) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string id = "01HNV";  // ULID letters only (no I, L, O, U)
  std::string tail(21, '0');
  for (int i = 20; i >= 0; --i) {
    tail[i] = kAlphabet[n % 32];
    n /= 32;
  }
  return id + tail;
}

inline constexpr std::string_view kHan =
    "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈"
    "剑号巨阙珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔她他说道走看想城门山风雪夜里灯火江湖人心";

inline void append_han(std::string& out, Rng& rng, size_t count) {
  // Every character of kHan is three bytes long.
  const size_t chars = kHan.size() / 3;
  for (size_t i = 0; i < count; ++i) out += kHan.substr(rng.below(chars) * 3, 3);
}

}  // namespace novel_detail

// The novel with `sections` sections and about `target_bytes` bytes (2,000 sections and 1.5 MB
// by default; pass four times both for the large size).
inline Novel make_novel(size_t sections = 2000, size_t target_bytes = 1500000, uint64_t seed = 42) {
  using namespace novel_detail;
  Rng rng(seed);
  Novel novel;
  novel.text.reserve(target_bytes + target_bytes / 10);
  for (size_t i = 0; i < sections; ++i) novel.ids.push_back(section_id(i + 1));

  const size_t per_section = target_bytes / (sections ? sections : 1);
  std::string& out = novel.text;
  auto link_to = [&](size_t from) {
    std::string target = novel.ids[rng.below(novel.ids.size())];
    bool embed = rng.below(10) == 0;
    std::string s = embed ? "![" : "[";
    append_han(s, rng, 3);
    s += "](rv://" + target;
    if (!embed && rng.below(4) == 0) s += "?rel=but";
    s += ")";
    (void)from;
    return s;
  };

  for (size_t i = 0; i < sections; ++i) {
    const std::string& id = novel.ids[i];
    size_t start = out.size();
    if (i == 0) {
      out += "# 长夜行 <!-- rv:" + id + " -->\n\n";
    } else if (i == sections - 2) {
      out += "## 收集箱 <!-- rv:" + id + " aside role=inbox -->\n\n";
    } else if (i == sections - 1) {
      out += "## 坟场 <!-- rv:" + id + " aside role=grave -->\n\n";
    } else if (i % 40 == 1) {
      out += "## 第" + std::to_string(i / 40 + 1) + "部 <!-- rv:" + id + " -->\n\n";
    } else {
      out += "### 第" + std::to_string(i) + "章 ";
      append_han(out, rng, 2 + rng.below(4));
      out += " <!-- rv:" + id + (rng.below(8) == 0 ? " st=fix" : "") + " -->\n\n";
    }
    // Paragraphs until the section has its share of the bytes.
    while (out.size() - start < per_section) {
      size_t sentences = 1 + rng.below(4);
      for (size_t s = 0; s < sentences; ++s) {
        if (rng.below(3) == 0) out += "“";
        append_han(out, rng, 8 + rng.below(24));
        switch (rng.below(12)) {
          case 0:
            out += " " + link_to(i) + " ";
            break;
          case 1:
            out += " the night train ";
            break;
          case 2:
            out += "𠀋";
            break;
          default:
            break;
        }
        append_han(out, rng, 4 + rng.below(12));
        out += rng.below(3) == 0 ? "。”" : "。";
      }
      out += "\n\n";
      if (rng.below(60) == 0) out += "```\n# 不是标题\ncode line\n```\n\n";
    }
  }
  return novel;
}

}  // namespace scrivlane::bench
