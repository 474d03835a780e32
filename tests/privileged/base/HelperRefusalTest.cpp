#include "privileged/base/HelperRefusal.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantle {
namespace {

// Every sentence as the user sees it, byte for byte (U+2019 is E2 80 99 in UTF-8).
TEST(HelperRefusalTest, EveryMessageIsExactAndInDeclarationOrder) {
  const std::pair<HelperRefusal, std::string> expected[] = {
      {HelperRefusal::outOfDate,
       "Vantle and its helper are from different versions. Repair the helper in Settings > Helper."},
      {HelperRefusal::notAllowed, "This account isn\xE2\x80\x99t allowed to use Vantle\xE2\x80\x99s helper."},
      {HelperRefusal::notAuthorized, "An administrator didn\xE2\x80\x99t allow this."},
      {HelperRefusal::tooManyItems, "Too many items in one request."},
      {HelperRefusal::noTrash, "There\xE2\x80\x99s no Trash to move this to."},
      {HelperRefusal::pathTooLong, "The path is too long."},
      {HelperRefusal::cannotKeepRecord,
       "Vantle\xE2\x80\x99s helper can\xE2\x80\x99t keep its record of what it moves, so nothing was moved."},
      {HelperRefusal::cannotReadRecord,
       "Vantle\xE2\x80\x99s helper can\xE2\x80\x99t read its record of what it moved, so nothing was put back."},
      {HelperRefusal::notInTrash, "It isn\xE2\x80\x99t in the Trash."},
      {HelperRefusal::notInRecord,
       "Vantle\xE2\x80\x99s helper has no record of moving this from there, so it stays in the Trash. You can "
       "drag it back out in Finder."},
      {HelperRefusal::invalidRequest, "The request wasn\xE2\x80\x99t valid."},
      {HelperRefusal::missingConfiguration, "The configuration file is missing."},
      {HelperRefusal::declaredTwice,
       "Two files in /Library/LaunchDaemons declare this job, so the Vantle helper cannot tell which one to "
       "load. Move one of them to the Trash first."},
      {HelperRefusal::keptByTheHelper,
       "It could not go back to its folder, so the Vantle helper keeps it and moves it to the Trash the next "
       "time the helper starts."},
      {HelperRefusal::anotherDisk,
       "Your home folder is on a different disk from macOS, and the Vantle helper never moves anything from one "
       "disk to another. You can move it in Finder."},
      {HelperRefusal::ranOutOfTime,
       "The Vantle helper ran out of time before it got to this, so it stays where it was. Try again."},
  };
  ASSERT_EQ(allCases().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& [refusal, text] = expected[i];
    EXPECT_EQ(allCases()[i], refusal) << i;
    EXPECT_EQ(message(refusal), text) << i;
    EXPECT_EQ(fromMessage(text), refusal) << i;
  }
}

TEST(HelperRefusalTest, OnlyAnExactMessageBuildsACase) {
  const std::string misses[] = {
      "The request wasn't valid.",            // plain apostrophe
      "refused. The request wasn\u2019t valid.",  // the log's prefix
      "the path is too long.",                // letter case
      "The path is too long. ",               // trailing space
      "The path is too long",                 // no full stop
      "",
  };
  for (const std::string& text : misses) EXPECT_FALSE(fromMessage(text).has_value()) << text;
}

TEST(HelperRefusalTest, LogTextPrefixesRefusedAndAFullStop) {
  EXPECT_EQ(refusedLogText(HelperRefusal::invalidRequest), "refused. The request wasn\u2019t valid.");
}

TEST(HelperRefusalTest, CasesHashAsDistinctKeys) {
  std::unordered_set<HelperRefusal> set(allCases().begin(), allCases().end());
  EXPECT_EQ(set.size(), 16u);
}

}  // namespace
}  // namespace vantle
