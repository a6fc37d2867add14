// The pure parts of the GTK shell's channel: call texts, the reply's frame, accelerators and the page script's
// plugin parts.
#include <glib.h>

#include <string>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "platform/gtk/call_message.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/page_script.h"

namespace scrivlane::platform::gtk {
namespace {

TEST(CallArgs, ReadsAnObjectAndRefusesEverythingElseWithAnAnswer) {
  auto ok = read_call_args("echo", R"({"a":[1,"墨"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1], "墨");

  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"not json", "the arguments of echo are not one well-formed JSON value"},
      {"[1]", "the arguments of echo are not an object"},
      {"\"x\"", "the arguments of echo are not an object"},
      {"{}  {}", "the arguments of echo are not one well-formed JSON value"},
      {std::string("{\"a\":\"\0\"}", 9), "the arguments of echo holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto refused = read_call_args("echo", c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_FALSE(refused.error().empty()) << c.text;
  }
  // An argument nested past the limit is named, as every shell answers it.
  std::string deep = "{\"deep\":" + std::string(600, '[') + std::string(600, ']') + "}";
  auto too_deep = read_call_args("echo", deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "invalid args `deep` for command `echo`: nested deeper than 512 levels");
}

TEST(CallArgs, AMessageOver64MiBIsRefusedUnparsed) {
  // Not JSON at all: had it been parsed, the refusal would say so.
  std::string huge(kMaxCallBytes + 1, '{');
  auto refused = read_call_args("echo", huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), message_too_large_text());
  std::string at_limit(kMaxCallBytes, ' ');
  at_limit.replace(0, 2, "{}");
  EXPECT_TRUE(read_call_args("echo", at_limit));
}

// Equal values of equal types all the way down (nlohmann's == takes 1 and 1u for one value).
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The one-pass reader gives exactly the general reader's value where it answers, and leaves every
// fault and every form it does not take to that reader.
TEST(CallArgs, OnePassReaderAgreesWithTheGeneralReader) {
  const std::string taken[] = {
      "{}",
      " {\"a\" : [ ] , \"b\":{}}\n",
      R"({"n":[0,-0,1,-1,18446744073709551615,-9223372036854775808,9223372036854775807]})",
      R"({"t":true,"f":false,"z":null,"s":"","k":{"a":{"b":[[1],[2,[3]]]}}})",
      R"({"e":"\"\\\/\b\f\n\r\t\u0041\u00e9\u58a8\ud83d\ude00\u0000x"})",
      "{\"u\":\"墨 é 😀 \x7f\"}",
      R"({"a":1,"a":"again"})",
      R"({"a":{"x":1},"a":[2]})",
      std::string("{\"big\":\"") + std::string(3 << 20, 'x') + "墨\"}",
  };
  for (const auto& text : taken) {
    auto fast = read_plain_json_object(text);
    auto general = base::read_json_text(text);
    ASSERT_TRUE(general) << text.substr(0, 80);
    ASSERT_TRUE(fast) << text.substr(0, 80);
    EXPECT_TRUE(same(*fast, *general)) << text.substr(0, 80);
  }
  const std::string faults[] = {
      "",
      "{",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{,}",
      "[1,]",
      "{\"a\":01}",
      "{\"a\":-}",
      "{\"a\":tru}",
      "{\"a\":truex}",
      "{\"a\":1} x",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\u12\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\\ud800x\"}",
      "{\"a\":\"\\ud800\\u0041\"}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xe0\x80\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      "{\"a\":\"\xe5\xa2\"}",
      "{\"a\":\"\xe5\xa2\xa8\xa8\"}",
      "{\"a\":\"\xe5\xa2\xa8\xe5\xa2x\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"abc",
      "{\"a\" 1}",
      "{'a':1}",
  };
  for (const auto& text : faults) {
    EXPECT_FALSE(read_plain_json_object(text)) << text;
    EXPECT_FALSE(base::read_json_text(text)) << text;
  }
  // Values the general reader takes, in forms this one leaves to it.
  const std::string left[] = {
      "[1]",
      "\"x\"",
      "{\"a\":1.5}",
      "{\"a\":1e3}",
      "{\"a\":18446744073709551616}",
      "{\"a\":-9223372036854775809}",
      "\xef\xbb\xbf{}",
      std::string(65, '[') + std::string(65, ']'),
      "{\"d\":" + std::string(64, '[') + std::string(64, ']') + "}",
  };
  for (const auto& text : left) {
    EXPECT_FALSE(read_plain_json_object(text)) << text;
    EXPECT_TRUE(base::read_json_text(text)) << text;
  }
  // Nesting to the limit is still taken.
  const std::string deep = "{\"d\":" + std::string(63, '[') + std::string(63, ']') + "}";
  auto fast = read_plain_json_object(deep);
  ASSERT_TRUE(fast);
  EXPECT_TRUE(same(*fast, *base::read_json_text(deep)));
}

// The framed reply is GLib's own serialised form of (text, ok): normal, and read back unchanged,
// on both sides of each width of the framing offset.
TEST(CallReply, FramedTextReadsBackThroughGLib) {
  for (size_t size : {size_t{0}, size_t{252}, size_t{253}, size_t{65531}, size_t{65532}, size_t{2'300'000}}) {
    for (bool ok : {true, false}) {
      std::string text(size, 'x');
      if (size > 3) text.replace(1, 3, "墨");
      const std::string want = text;
      frame_reply(text, ok);
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      GVariant* params = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(kReplyType), bytes, FALSE));
      g_bytes_unref(bytes);
      EXPECT_TRUE(g_variant_is_normal_form(params)) << size;
      gboolean got_ok = !ok;
      const char* got = nullptr;
      g_variant_get(params, "(&sb)", &got, &got_ok);
      EXPECT_EQ(got, want) << size;
      EXPECT_EQ(got_ok, ok) << size;
      g_variant_unref(params);
    }
  }
}

TEST(Accelerators, ShellNotationBecomesGtkText) {
  struct Case {
    const char* shell;
    const char* gtk;  // nullptr: refused
  };
  const Case cases[] = {
      {"Ctrl+Shift+W", "<Control><Shift>w"},
      {"Ctrl+Super+F", "<Control><Super>f"},
      {"Ctrl+Alt+H", "<Control><Alt>h"},
      {"Ctrl+Enter", "<Control>Return"},
      {"F11", "F11"},
      {"Ctrl+1", "<Control>1"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Hyper+A", nullptr},
      {"Ctrl+", nullptr},
  };
  for (const auto& c : cases) {
    auto text = gtk_accelerator_text(c.shell);
    if (c.gtk) {
      EXPECT_EQ(text, std::optional<std::string>(c.gtk)) << c.shell;
    } else {
      EXPECT_FALSE(text) << c.shell;
    }
  }
}

TEST(PageScript, PluginPartsJoinOnlyWithTheirPlugins) {
  const std::string bare = shell_page_script(false, false);
  const std::string both = shell_page_script(true, true);
  EXPECT_EQ(bare.find("window.confirm"), std::string::npos);
  EXPECT_EQ(bare.find("opener.open_url"), std::string::npos);
  EXPECT_NE(both.find("window.confirm"), std::string::npos);
  EXPECT_NE(both.find("opener.open_url"), std::string::npos);
  for (const auto& script : {bare, both}) {
    EXPECT_EQ(script.find("/*"), std::string::npos);
    // The core's additions begin with ";": the script ends in a call without one.
    EXPECT_TRUE(script.ends_with("})()\n")) << script.substr(script.size() - 10);
  }
  EXPECT_EQ(event_dispatch_script("a\"b", ""), "window.__SCRIVLANE_INTERNALS__.dispatchEvent(\"a\\\"b\",null);");
}

}  // namespace
}  // namespace scrivlane::platform::gtk
