/*
 * Checks which team identifiers are accepted, both as plain text and inside a signature, and what
 * the running test program reads from its own signature.
 */
#include "platform/security/CodeSigning.h"

#include <gtest/gtest.h>

namespace vantle::platform::security {
namespace {

TEST(CodeSigningTest, ATeamIdentifierIsTenDigitsOrUpperCaseLetters) {
  const struct {
    const char* label;
    // The full-width letter takes three bytes in UTF-8, so that row has ten characters but twelve
    // bytes.
    const char* team;
    bool valid;
  } cases[] = {
      {"ten", "AB12CD34EF", true},
      {"all digits", "0123456789", true},
      {"nine", "AB12CD34E", false},
      {"eleven", "AB12CD34EFG", false},
      {"a lower-case letter", "AB12cD34EF", false},
      {"a space", "AB12 D34EF", false},
      {"a full-width letter", "AB12CD34E\xEF\xBC\xA1", false},
      {"empty", "", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(CodeSigning::isValidTeamIdentifier(row.team), row.valid) << row.label;
    // Only the team varies, and an invalid one has to come back as no team, not as the text found.
    const Signature signature{std::string(row.team), "com.quarnel.Vantle.Helper", "1", {}};
    EXPECT_EQ(CodeSigning::teamIdentifier(signature).has_value(), row.valid) << row.label;
  }
  EXPECT_EQ(CodeSigning::teamIdentifier(Signature{}), std::nullopt);
}

// The build signs this test program as the helper, version 2.5.
TEST(CodeSigningTest, ReadsItsOwnTeamAndVersionFromItsRunningImage) {
  const auto own = CodeSigning::ownSignature();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->bundleIdentifier, "com.quarnel.Vantle.Helper");
  EXPECT_EQ(CodeSigning::ownTeamIdentifier(), std::string(VANTLE_TEAM));
  EXPECT_EQ(CodeSigning::ownBundleVersion(), std::string("2.5"));
}

}  // namespace
}  // namespace vantle::platform::security
