/*
 * Builds an ordered list of language tags from locale variables and chooses the interface language
 * from its first entry. Variables are read through an EnvReader, so the same path works on the
 * process environment or on a given table. Duplicates stay in the list.
 */
#include "platform/preferred_languages.h"

#include <cstdlib>

#include "base/utf.h"

namespace scrivlane::platform {

EnvReader process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// "zh_CN.UTF-8@modifier" -> "zh-CN"; "" for an empty entry or the C and POSIX locales.
std::string language_tag(std::string_view locale) {
  size_t end = locale.find_first_of(".@");
  std::string_view name = locale.substr(0, end);
  // Tested after the suffix is cut off, so "C.UTF-8" is skipped like "C".
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvReader& env) {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    std::string tag = language_tag(locale);
    if (!tag.empty()) out.push_back(std::move(tag));
  };
  if (auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      // Without a further colon, substr has already taken the whole remainder.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name)) add(*v);
  }
  return out;
}

UiLanguage ui_language_of(const std::vector<std::string>& languages) {
  if (languages.empty()) return UiLanguage::English;
  const std::string& first = languages.front();
  // The size test also guards the access to first[1] below.
  if (first.size() < 2 || !base::is_valid_utf8(first)) return UiLanguage::English;
  // Folds ASCII letters only, independent of the process's locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(first[0]) == 'z' && lower(first[1]) == 'h' ? UiLanguage::Chinese : UiLanguage::English;
}

UiLanguage ui_language(const EnvReader& env) { return ui_language_of(preferred_languages(env)); }

}  // namespace scrivlane::platform
