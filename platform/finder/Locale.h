#pragma once

// The user's preferred languages, read as the C library's message catalogues
// read them: LANGUAGE (a colon-separated list) unless the locale is "C", then
// the first set of LC_ALL, LC_MESSAGES and LANG. Tags are given as BCP 47
// ("de-CH"), codeset and modifier dropped ("de_CH.UTF-8@euro" -> "de-CH").

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::platform::Locale {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// From the given variables; empty when only "C" or "POSIX" or nothing is set.
[[nodiscard]] std::vector<std::string> preferredLanguages(const EnvironmentLookup& lookup);
// From this process's environment. Not safe while another thread changes it.
[[nodiscard]] std::vector<std::string> preferredLanguages();

// "de_CH.UTF-8@euro" -> "de-CH"; none for "C", "POSIX" or text that is no tag.
[[nodiscard]] std::optional<std::string> languageTag(std::string_view localeName);

}  // namespace vantle::platform::Locale
