#pragma once

// A user database of the test's own accounts, counting lookups: an entry may be made to
// need a large buffer, and any lookup may be made to fail.

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/UserDatabase.h"

namespace vantle::testing {

class FakeUserDatabase : public platform::UserDatabase {
 public:
  struct Account {
    User user;
    std::vector<std::uint32_t> groups;  // besides the primary group
    std::size_t bufferNeeded = 0;       // ERANGE below this size
  };

  std::map<std::uint32_t, Account> accounts;
  std::map<std::string, std::uint32_t> groupIds{{"admin", 80}, {"staff", 20}};
  std::optional<int> userError;  // every user lookup fails with it
  bool groupsFail = false;
  mutable std::atomic<int> userLookups{0};
  mutable std::vector<std::size_t> bufferSizes;

  void add(std::uint32_t id, std::string name, std::optional<std::string> home, std::uint32_t primaryGroup = 20,
           std::vector<std::uint32_t> groups = {}) {
    accounts[id] = Account{User{std::move(name), primaryGroup, std::move(home)}, std::move(groups), 0};
  }

  platform::PosixResult<std::optional<User>> userById(std::uint32_t user, std::size_t bufferSize) const override {
    ++userLookups;
    bufferSizes.push_back(bufferSize);
    if (userError) return std::unexpected(platform::PosixError(*userError));
    const auto found = accounts.find(user);
    if (found == accounts.end()) return std::optional<User>{};
    if (bufferSize < found->second.bufferNeeded) return std::unexpected(platform::PosixError(ERANGE));
    return std::optional<User>(found->second.user);
  }
  std::optional<std::uint32_t> groupByName(const std::string& name) const override {
    const auto found = groupIds.find(name);
    if (found == groupIds.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<std::uint32_t>> groupsOf(const std::string& user,
                                                     std::uint32_t primaryGroup) const override {
    if (groupsFail) return std::nullopt;
    for (const auto& [id, account] : accounts) {
      if (account.user.name != user) continue;
      std::vector<std::uint32_t> groups{primaryGroup};
      groups.insert(groups.end(), account.groups.begin(), account.groups.end());
      return groups;
    }
    return std::vector<std::uint32_t>{primaryGroup};
  }
};

}  // namespace vantle::testing
