/*
 * Checks the tag list and the language choice on made-up environments, so the variables of the
 * machine running the tests have no effect.
 */
#include "platform/preferred_languages.h"

#include <map>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

// The map is moved into the returned function, which therefore stays valid after this call.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PreferredLanguages, ListsLanguageThenLocaleVariablesSkippingCAndPosix) {
  auto env = env_of(
      {{"LANGUAGE", "zh_TW:en::C"}, {"LC_ALL", "POSIX"}, {"LC_MESSAGES", "C.UTF-8"}, {"LANG", "de_DE.UTF-8@euro"}});
  // "zh_TW:en::C" gives "zh-TW" and "en", dropping the empty entry and "C"; the LC_ variables add
  // nothing, and LANG loses its encoding and modifier.
  EXPECT_EQ(preferred_languages(env), (std::vector<std::string>{"zh-TW", "en", "de-DE"}));
  EXPECT_TRUE(preferred_languages(env_of({})).empty());
}

TEST(PreferredLanguages, ChineseOnlyWhenTheFirstLanguageBeginsWithZh) {
  const std::pair<std::map<std::string, std::string>, UiLanguage> cases[] = {
      {{{"LANGUAGE", "zh-Hans-CN"}}, UiLanguage::Chinese},
      {{{"LANG", "zh_TW.UTF-8"}}, UiLanguage::Chinese},
      {{{"LANG", "ZH"}}, UiLanguage::Chinese},
      {{{"LANGUAGE", "en_CN:zh_CN"}}, UiLanguage::English},
      {{{"LANG", "ja_JP.UTF-8"}}, UiLanguage::English},
      {{{"LANG", "z"}}, UiLanguage::English},
      {{{"LANG", "C"}, {"LC_ALL", "zh_CN.UTF-8"}}, UiLanguage::Chinese},  // LC_ALL comes before LANG
      {{{"LANG", "C"}}, UiLanguage::English},
      {{{"LANG", "zh\xff"}}, UiLanguage::English},
      {{}, UiLanguage::English},
  };
  for (const auto& [vars, want] : cases) {
    // The failure message shows the value of the first variable in key order; an empty map has no
    // such entry.
    EXPECT_EQ(ui_language(env_of(vars)), want) << (vars.empty() ? "" : vars.begin()->second);
  }
}

}  // namespace
}  // namespace scrivlane::platform
