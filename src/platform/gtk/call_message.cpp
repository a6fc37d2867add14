#include "platform/gtk/call_message.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// The one-pass reader behind read_plain_json_object. It answers nothing (and the caller reads the
// text again with the general reader) at the first thing it does not take: any fault, a number
// with a fraction or exponent, or one out of the 64-bit ranges, nesting past kPlainDepth.
class PlainReader {
 public:
  static constexpr size_t kPlainDepth = 64;

  explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<json> read() {
    skip_space();
    if (p_ == end_ || *p_ != '{') return std::nullopt;
    json root;
    // The arrays and objects being filled, innermost last. An element's address stays valid while
    // it is open: nothing is added to its parent until it closes.
    std::vector<json*> open;
    json* target = &root;
    for (;;) {
      if (!value(*target, open)) return std::nullopt;
      // After a value (or an opening): a separator, a closing, or the end.
      for (;;) {
        if (open.empty()) {
          skip_space();
          if (p_ != end_) return std::nullopt;
          return root;
        }
        json& container = *open.back();
        if (pending_first_) {
          pending_first_ = false;
          skip_space();
          if (p_ != end_ && *p_ == (container.is_object() ? '}' : ']')) {
            ++p_;
            open.pop_back();
            continue;
          }
        } else {
          skip_space();
          if (p_ == end_) return std::nullopt;
          if (*p_ == (container.is_object() ? '}' : ']')) {
            ++p_;
            open.pop_back();
            continue;
          }
          if (*p_ != ',') return std::nullopt;
          ++p_;
        }
        target = container.is_object() ? member(container) : &container.emplace_back();
        if (!target) return std::nullopt;
        break;
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Reads one value into `out`; an array or object is opened (pushed onto `open`), to be filled
  // by the caller.
  bool value(json& out, std::vector<json*>& open) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[':
        if (open.size() == kPlainDepth) return false;
        out = *p_ == '{' ? json::object() : json::array();
        ++p_;
        open.push_back(&out);
        pending_first_ = true;
        return true;
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return literal("true", out, json(true));
      case 'f':
        return literal("false", out, json(false));
      case 'n':
        return literal("null", out, json(nullptr));
      default:
        return number(out);
    }
  }

  // The slot of the next member of `object`, its name read up to the colon. A repeated name keeps
  // the last value, as the general reader does.
  json* member(json& object) {
    skip_space();
    if (p_ == end_ || *p_ != '"') return nullptr;
    std::string name;
    if (!string(name)) return nullptr;
    skip_space();
    if (p_ == end_ || *p_ != ':') return nullptr;
    ++p_;
    return &object[std::move(name)];
  }

  bool literal(std::string_view word, json& out, json value) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  // An integer without fraction or exponent, in the type the general reader gives it: unsigned
  // when not negative, signed when negative.
  bool number(json& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && end_ - p_ > 1 && p_[1] >= '0' && p_[1] <= '9') return false;
    uint64_t magnitude = 0;
    for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      const auto digit = static_cast<uint64_t>(*p_ - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (!negative) {
      out = magnitude;
      return true;
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence at p_ (its first byte 0x80 or above), or 0.
  size_t sequence() const {
    const auto* b = reinterpret_cast<const unsigned char*>(p_);
    const size_t left = static_cast<size_t>(end_ - p_);
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    const unsigned char c = b[0];
    if (in(c, 0xC2, 0xDF)) return left >= 2 && in(b[1], 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
      if (left < 3 || !in(b[2], 0x80, 0xBF)) return 0;
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return in(b[1], lo, hi) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
      if (left < 4 || !in(b[2], 0x80, 0xBF) || !in(b[3], 0x80, 0xBF)) return 0;
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return in(b[1], lo, hi) ? 4 : 0;
    }
    return 0;
  }

  // A string at p_ (its opening quote), decoded into `out`.
  bool string(std::string& out) {
    ++p_;
    const char* run = p_;
    for (;;) {
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\') break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        const size_t n = sequence();
        if (n == 0) return false;
        p_ += n;
      }
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      out.append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      // An escape.
      if (end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
      run = p_;
    }
  }

  const char* p_;
  const char* end_;
  bool pending_first_ = false;
};

}  // namespace

std::optional<nlohmann::json> read_plain_json_object(std::string_view text) { return PlainReader(text).read(); }

std::expected<nlohmann::json, std::string> read_call_args(std::string_view command, std::string_view args_text) {
  if (args_text.size() > kMaxCallBytes) {
    return std::unexpected(message_too_large_text());
  }
  if (auto plain = read_plain_json_object(args_text)) return std::move(*plain);
  auto args = base::read_json_text(args_text);
  if (!args) {
    if (args.error().kind == base::JsonTextError::Kind::TooDeep && !args.error().member.empty()) {
      return std::unexpected(invalid_args_text(args.error().member, command, args.error().reason()));
    }
    return std::unexpected(fmt::format("the arguments of {} are {}", command, args.error().reason()));
  }
  if (!args->is_object()) return std::unexpected(fmt::format("the arguments of {} are not an object", command));
  return std::move(*args);
}

void frame_reply(std::string& text, bool ok) {
  const size_t text_end = text.size() + 1;
  const size_t body = text_end + 1;
  size_t width = 8;
  if (body + 1 <= 0xff) {
    width = 1;
  } else if (body + 2 <= 0xffff) {
    width = 2;
  } else if (body + 4 <= 0xffffffffu) {
    width = 4;
  }
  text.reserve(body + width);
  text.push_back('\0');
  text.push_back(ok ? '\1' : '\0');
  for (size_t i = 0; i < width; ++i) text.push_back(static_cast<char>((text_end >> (8 * i)) & 0xff));
}

}  // namespace scrivlane::platform::gtk
