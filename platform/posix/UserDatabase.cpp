/*
 * Looks up users and groups through the C library, behind one shared object that holds no state of
 * its own. userById and findGroup keep a missing entry, an empty optional, apart from a failed
 * lookup, an error; groupByName folds both into an absent value. The C library's texts point into
 * a buffer local to the call, so they are copied out before it goes.
 */
#include "platform/posix/UserDatabase.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

namespace vantle::platform {
namespace {

class SystemUserDatabase final : public UserDatabase {
 public:
  PosixResult<std::optional<User>> userById(std::uint32_t user, std::size_t bufferSize) const override {
    std::vector<char> buffer(bufferSize, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // The error is the return value, not errno. A bufferSize too small for the entry gives ERANGE,
    // with no retry here.
    const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return std::unexpected(PosixError(error));
    if (found == nullptr) return std::optional<User>{};
    User result{found->pw_name != nullptr ? found->pw_name : "", found->pw_gid, std::nullopt};
    if (found->pw_dir != nullptr) result.home = found->pw_dir;
    return std::optional<User>(std::move(result));
  }

  std::optional<std::uint32_t> groupByName(const std::string& name) const override {
    auto found = findGroup(name);
    return found ? *found : std::nullopt;
  }

  PosixResult<std::optional<std::uint32_t>> findGroup(const std::string& name) const override {
    // Six sizes, 1024 bytes up to 1 MiB; only ERANGE moves on to the next, and running out of
    // sizes returns it.
    for (std::size_t size = 1024; size <= (std::size_t{1} << 20); size *= 4) {
      std::vector<char> buffer(size, '\0');
      group entry{};
      group* found = nullptr;
      const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE) continue;
      if (error != 0) return std::unexpected(PosixError(error));
      if (found == nullptr) return std::optional<std::uint32_t>{};
      return std::optional<std::uint32_t>(found->gr_gid);
    }
    return std::unexpected(PosixError(ERANGE));
  }

  std::optional<std::vector<std::uint32_t>> groupsOf(const std::string& user,
                                                     std::uint32_t primaryGroup) const override {
    int count = 32;
    // For 40 groups the first try at 32 fails and sets got to 40, and the second fits; more tries
    // cover a list growing in between.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      int got = count;
      if (::getgrouplist(user.c_str(), primaryGroup, groups.data(), &got) >= 0) {
        groups.resize(static_cast<std::size_t>(got));
        return std::vector<std::uint32_t>(groups.begin(), groups.end());
      }
      // -1 with got raised to the count needed.
      if (got <= count) return std::nullopt;
      count = got;
    }
    return std::nullopt;
  }
};

}  // namespace

const std::shared_ptr<const UserDatabase>& systemUserDatabase() {
  static const std::shared_ptr<const UserDatabase> database = std::make_shared<SystemUserDatabase>();
  return database;
}

}  // namespace vantle::platform
