/*
 * Checks the rule a client's signature has to meet in two forms: the requirement text from
 * CodeSigning::requirement, and CodeRequirement::unmetBy, which looks at a signature's fields and
 * names the clause that fails. Both take an identifier, a team and an optional minimum version.
 * compareVersions is also tested by itself, with the same numeric order that the version rows of
 * unmetBy expect.
 */
#include "platform/security/CodeRequirement.h"

#include <gtest/gtest.h>

#include "platform/security/CodeSigning.h"

namespace vantle::platform::security {
namespace {

TEST(CodeRequirementTest, TheTextIsTheTenPiecesJoinedWithTheHelpersTeamAndVersion) {
  EXPECT_EQ(CodeSigning::requirement("com.quarnel.Vantle", "AB12CD34EF", std::string("4.2.1")),
            "identifier \"com.quarnel.Vantle\" and anchor apple generic and certificate leaf[subject.OU] = "
            "\"AB12CD34EF\" and info[CFBundleVersion] >= \"4.2.1\" and certificate "
            "1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and ! "
            "entitlement[\"com.apple.security.get-task-allow\"] exists");
  // Without a version the CFBundleVersion clause is left out whole and the rest stays the same.
  EXPECT_EQ(CodeSigning::requirement("com.quarnel.Vantle", "AB12CD34EF", std::nullopt),
            "identifier \"com.quarnel.Vantle\" and anchor apple generic and certificate leaf[subject.OU] = "
            "\"AB12CD34EF\" and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
            "leaf[field.1.2.840.113635.100.6.1.13] and ! entitlement[\"com.apple.security.get-task-allow\"] exists");
}

// Runs of digits compare by value, so 1.10 is above 1.9 and 01 equals 1. The longest pair does not
// fit in 64 bits, so parsing into an ordinary integer would not do. A version that goes on where
// the other ends is the greater, as 1.0.1 or 1.0a over 1.0.
TEST(CodeRequirementTest, VersionsCompareWithTheirNumbersAsNumbers) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10", "1.9", 1},     {"1.9", "1.10", -1},  {"1.0", "1.0", 0},    {"01", "1", 0},
      {"2", "10", -1},        {"1.0", "1.0.1", -1}, {"1.0a", "1.0", 1},   {"1.0a", "1.0b", -1},
      {"", "0", -1},          {"", "", 0},          {"100000000000000000000", "99999999999999999999", 1},
      {"1.2b3", "1.2b10", -1}, {"a", "1", 1},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(compareVersions(row.a, row.b), row.order) << row.a << " vs " << row.b;
    // Swapping the sides must flip the sign exactly, so results are -1, 0 or 1.
    EXPECT_EQ(compareVersions(row.b, row.a), -row.order) << row.b << " vs " << row.a;
  }
}

TEST(CodeRequirementTest, ASignatureMeetsItOnlyWithEveryClause) {
  const CodeRequirement requirement{"com.quarnel.Vantle", "AB12CD34EF", "1.10"};
  const auto signature = [](std::optional<std::string> id, std::optional<std::string> team,
                            std::optional<std::string> version, bool debuggable = false) {
    Signature s{team, id, version, {}};
    // The value is false on purpose: the entitlement's presence alone must refuse, like "exists"
    // in the text.
    if (debuggable) s.entitlements.set(std::string(getTaskAllowEntitlement), false);
    return s;
  };
  using Unmet = CodeRequirement::Unmet;
  const struct {
    const char* label;
    Signature signature;
    // Empty when every clause is met. Each refused row breaks one clause only, so the expected
    // value does not depend on the order of the checks.
    std::optional<Unmet> unmet;
  } cases[] = {
      {"the application", signature("com.quarnel.Vantle", "AB12CD34EF", "1.10"), std::nullopt},
      {"a newer one", signature("com.quarnel.Vantle", "AB12CD34EF", "1.10.1"), std::nullopt},
      {"numerically newer", signature("com.quarnel.Vantle", "AB12CD34EF", "2"), std::nullopt},
      {"older by number", signature("com.quarnel.Vantle", "AB12CD34EF", "1.9"), Unmet::olderVersion},
      {"no version", signature("com.quarnel.Vantle", "AB12CD34EF", std::nullopt), Unmet::olderVersion},
      {"the helper itself", signature("com.quarnel.Vantle.Helper", "AB12CD34EF", "1.10"), Unmet::wrongIdentifier},
      {"identifier in another case", signature("com.quarnel.vantle", "AB12CD34EF", "1.10"), Unmet::wrongIdentifier},
      {"no identifier", signature(std::nullopt, "AB12CD34EF", "1.10"), Unmet::wrongIdentifier},
      {"another team", signature("com.quarnel.Vantle", "ZZ12CD34EF", "1.10"), Unmet::wrongTeam},
      {"no team", signature("com.quarnel.Vantle", std::nullopt, "1.10"), Unmet::wrongTeam},
      {"get-task-allow, even false", signature("com.quarnel.Vantle", "AB12CD34EF", "1.10", true), Unmet::debuggable},
  };
  for (const auto& row : cases) EXPECT_EQ(requirement.unmetBy(row.signature), row.unmet) << row.label;
  const CodeRequirement anyVersion{"com.quarnel.Vantle", "AB12CD34EF", std::nullopt};
  // With no minimum set, a signature without a version passes, though against 1.10 it counts as
  // olderVersion.
  EXPECT_EQ(anyVersion.unmetBy(signature("com.quarnel.Vantle", "AB12CD34EF", std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace vantle::platform::security
