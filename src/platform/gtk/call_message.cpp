#include "platform/gtk/call_message.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/byte_scan.h"
#include "base/json_reader.h"
#include "base/json_view_scan.h"
#include "base/utf.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// Whether `s` is UTF-8. A chapter in an argument is mostly Chinese text, so its three-byte form
// that needs no further check is taken inline, ASCII runs a block at a time, and every other
// sequence is checked on its own by base's rule.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      p = base::ascii_run_end(p, end);
    } else if (base::is_plain_three_byte(p, static_cast<size_t>(end - p))) {
      p += 3;
    } else {
      const size_t n = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
      if (static_cast<size_t>(end - p) < n ||
          !base::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n))) {
        return false;
      }
      p += n;
    }
  }
  return true;
}

// The one-pass reader behind read_plain_json_object, on base's reader of views. It answers
// nothing (and the caller reads the text again with the general reader) at the first thing it does
// not take: any fault, a string that is not UTF-8, a number with a fraction or exponent, or one out
// of the 64-bit ranges, nesting past kPlainDepth.
constexpr int kPlainDepth = 64;

class PlainReader : public base::JsonViewScanner<kPlainDepth> {
 public:
  using JsonViewScanner::JsonViewScanner;

  std::optional<json> read() {
    skip_ws();
    if (peek() != '{') return std::nullopt;
    json root;
    if (!value(root)) return std::nullopt;
    skip_ws();
    if (!at_end()) return std::nullopt;
    return root;
  }

 private:
  bool value(json& out) {
    switch (peek()) {
      case '{':
        out = json::object();
        // A repeated name keeps the last value, as the general reader does.
        return read_object<std::string>([this](std::string& name) { return string(name); },
                                        [this, &out](std::string& name) {
                                          json& slot = out[std::move(name)];
                                          return value(slot);
                                        });
      case '[':
        out = json::array();
        return read_array([this, &out] { return value(out.emplace_back()); });
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(out);
      default:
        return false;
    }
  }

  // An integer without fraction or exponent, in the type the general reader gives it: unsigned
  // when not negative, signed when negative.
  bool number(json& out) {
    base::JsonNumber n;
    if (!read_number(n) || n.fraction_or_exponent || n.overflow) return false;
    if (!n.negative) {
      out = n.magnitude;
      return true;
    }
    constexpr uint64_t kMinMagnitude = static_cast<uint64_t>(INT64_MAX) + 1;
    if (n.magnitude > kMinMagnitude) return false;
    out = n.magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(n.magnitude);
    return true;
  }

  // A string (the scanner at its opening quote), checked as UTF-8 and decoded into `out`.
  bool string(std::string& out) {
    base::JsonRawString s;
    if (!read_string(s) || !valid_utf8(s.raw)) return false;
    if (s.escaped) {
      out.reserve(s.raw.size());
      base::append_json_string_text(s.raw, out);
    } else {
      out.assign(s.raw);
    }
    return true;
  }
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
