// The user's preferred languages as the system reports them, and the one choice the core makes
// from them: Chinese or English texts.
//
// On Linux the list comes from the environment: the colon-separated LANGUAGE list first, then
// LC_ALL, LC_MESSAGES and LANG, in that order. Locale forms are turned into language tags
// ("zh_CN.UTF-8" becomes "zh-CN"); empty entries and the "C" and "POSIX" locales are skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::platform {

// Reads one environment variable; none when it is not set.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvReader process_env();

// The preferred languages, most preferred first (possibly none).
std::vector<std::string> preferred_languages(const EnvReader& env);

enum class UiLanguage { English, Chinese };

// Chinese when the first language, lower-cased, is at least two bytes long and begins with "zh";
// English otherwise, for no language at all, and for a first entry that is not valid UTF-8.
UiLanguage ui_language_of(const std::vector<std::string>& languages);

// ui_language_of(preferred_languages(env)).
UiLanguage ui_language(const EnvReader& env = process_env());

}  // namespace scrivlane::platform
