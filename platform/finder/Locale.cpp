/*
 * Turns the locale variables into an ordered list of language tags without duplicates. The locale
 * is settled first, since without a usable one LANGUAGE is not consulted. The entries of LANGUAGE
 * then come before the locale's own language. The lookup is a parameter, so the same steps serve
 * the process environment and values supplied by a caller.
 */
#include "platform/finder/Locale.h"

#include <algorithm>
#include <cstdlib>

namespace vantle::platform::Locale {
namespace {

bool isTagCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<std::string> languageTag(std::string_view localeName) {
  std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::ranges::replace(tag, '_', '-');
  if (!std::ranges::all_of(tag, isTagCharacter) || tag.front() == '-' || tag.back() == '-') return std::nullopt;
  return tag;
}

std::vector<std::string> preferredLanguages(const EnvironmentLookup& lookup) {
  std::optional<std::string> locale;
  for (std::string_view variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = lookup(variable);
    if (locale && !locale->empty()) break;
    // A variable set to empty text counts as unset; the reset also keeps the last one from leaving
    // an empty value behind.
    locale.reset();
  }
  const std::optional<std::string> primary = locale ? languageTag(*locale) : std::nullopt;
  // The catalogues ignore LANGUAGE under the "C" locale.
  if (!primary) return {};

  std::vector<std::string> languages;
  const auto add = [&](std::optional<std::string> tag) {
    if (tag && std::ranges::find(languages, *tag) == languages.end()) languages.push_back(std::move(*tag));
  };
  if (const std::optional<std::string> list = lookup("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // LANGUAGE "de_CH:de:de" with LANG "fr_FR.UTF-8" gives de-CH, de, fr-FR. Empty or malformed
      // entries yield no tag and are passed over.
      add(languageTag(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  add(primary);
  return languages;
}

std::vector<std::string> preferredLanguages() {
  return preferredLanguages([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace vantle::platform::Locale
