/*
 * Checks how environment variables become an ordered list of language tags, and how one locale
 * name becomes one tag. The first test hands in its variables through a lookup function, so the
 * settings of the machine running it play no part. The second calls the conversion directly,
 * mostly with names it has to refuse.
 */
#include "platform/finder/Locale.h"

#include <gtest/gtest.h>

#include <map>

namespace vantle::platform {
namespace {

TEST(LocaleTest, PreferredLanguagesFollowTheMessageCatalogueRules) {
  using Variables = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* label;
    Variables variables;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"LANG", {{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"LC_ALL over LANG", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fr-FR"}},
      {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "fr_CA"}, {"LANG", "de_DE"}}, {"fr-CA"}},
      {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "de_DE"}}, {"de-DE"}},
      {"LANGUAGE first", {{"LANGUAGE", "fr:de_AT"}, {"LANG", "en_US.UTF-8"}}, {"fr", "de-AT", "en-US"}},
      {"LANGUAGE without repeats", {{"LANGUAGE", "de_DE::de_DE"}, {"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"C ignores LANGUAGE", {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {}},
      {"POSIX", {{"LC_ALL", "POSIX"}}, {}},
      {"modifier dropped", {{"LANG", "ca_ES@valencia"}}, {"ca-ES"}},
  };
  for (const Case& c : cases) {
    // Absent and empty are different answers: a missing name gives nullopt, while a variable set
    // to nothing gives an empty string, which the empty LC_ALL row depends on.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(Locale::preferredLanguages(lookup), c.languages) << c.label;
  }
}

TEST(LocaleTest, LanguageTagsAreOnlyLettersDigitsAndHyphens) {
  EXPECT_EQ(Locale::languageTag("pt_BR.ISO-8859-1"), "pt-BR");
  // A tag may end up in a file path, so dots and slashes must give no tag at all rather than a
  // shortened one.
  EXPECT_EQ(Locale::languageTag("../../etc"), std::nullopt);
  EXPECT_EQ(Locale::languageTag("de/x"), std::nullopt);
  EXPECT_EQ(Locale::languageTag("_DE"), std::nullopt);
  EXPECT_EQ(Locale::languageTag(""), std::nullopt);
}

}  // namespace
}  // namespace vantle::platform
