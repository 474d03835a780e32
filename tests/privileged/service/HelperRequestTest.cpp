/*
 * Runs HelperRequest::checkCaller against rows of accounts and approvals, and compares both the
 * result and how often the authorization was consulted. The count shows where a decision fell: a
 * refusal or an acceptance with zero questions was settled before the approval's contents
 * mattered. A second test passes in the standard authorization, which turns down the very bytes
 * the test double accepts.
 */
#include "privileged/service/HelperRequest.h"

#include <gtest/gtest.h>

#include "tests/support/FakeUserDatabase.h"

namespace vantle {
namespace {

// Grants whatever approval starts with the byte 0x01, counting what it was asked.
class ApprovingAuthorization : public AdministratorAuthorization {
 public:
  // Mutable because grants is const and each row reads the count through a const object.
  mutable int asked = 0;

 protected:
  bool grants(std::span<const std::uint8_t> approval) const override {
    ++asked;
    // front() needs at least one byte. The rows with an empty approval expect asked to stay 0, so
    // they must be settled before this point.
    return approval.front() == 0x01;
  }
};

TEST(HelperRequestTest, TheCallerCheckDecidesInItsOrder) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes granted(32, 0x01);
  const Bytes unknown(32, 0x00);
  const struct {
    const char* label;
    std::optional<std::uint32_t> user;
    Bytes approval;
    std::expected<HelperRequest::Caller, HelperRefusal> result;
    int asked;
  } cases[] = {
      {"no connection", std::nullopt, granted, std::unexpected(HelperRefusal::notAllowed), 0},
      {"no account", 599, granted, std::unexpected(HelperRefusal::notAllowed), 0},
      {"no home", 504, granted, std::unexpected(HelperRefusal::notAllowed), 0},
      {"admin, empty approval", 501, {}, HelperRequest::Caller{501, "/Users/ann"}, 0},
      {"admin, 31 bytes", 501, Bytes(31, 0x00), HelperRequest::Caller{501, "/Users/ann"}, 0},
      {"standard, empty approval", 502, {}, std::unexpected(HelperRefusal::notAuthorized), 0},
      {"standard, 31 granting bytes", 502, Bytes(31, 0x01), std::unexpected(HelperRefusal::notAuthorized), 0},
      {"standard, 33 granting bytes", 502, Bytes(33, 0x01), std::unexpected(HelperRefusal::notAuthorized), 0},
      {"standard, unrecognised approval", 502, unknown, std::unexpected(HelperRefusal::notAuthorized), 1},
      {"standard, granted", 502, granted, HelperRequest::Caller{502, "/Users/bob"}, 1},
  };
  for (const auto& row : cases) {
    testing::FakeUserDatabase users;
    // Group 80 makes 501 an administrator, while 502 is added without it. 504 is in group 80 too,
    // so its refusal comes from the missing home alone, and 599 is left out to stand for no
    // account.
    users.add(501, "ann", "/Users/ann", 80);
    users.add(502, "bob", "/Users/bob");
    users.add(504, "dan", std::nullopt, 80);
    const ApprovingAuthorization authorization;
    EXPECT_EQ(HelperRequest::checkCaller(row.user, row.approval, users, authorization), row.result) << row.label;
    EXPECT_EQ(authorization.asked, row.asked) << row.label;
  }
}

TEST(HelperRequestTest, TheHelpersOwnAuthorizationGrantsNothing) {
  const auto& authorization = *AdministratorAuthorization::standard();
  EXPECT_FALSE(authorization.approves(std::vector<std::uint8_t>(32, 0x01)));
  testing::FakeUserDatabase users;
  users.add(502, "bob", "/Users/bob");
  EXPECT_EQ(HelperRequest::checkCaller(502, std::vector<std::uint8_t>(32, 0x01), users, authorization),
            std::unexpected(HelperRefusal::notAuthorized));
}

}  // namespace
}  // namespace vantle
