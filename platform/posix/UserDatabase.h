#pragma once

// The system's user and group database (the C library's reentrant lookups, through
// whatever sources the system names). An interface so that a test can stand in for an
// account whose entry is large or a lookup that fails. Thread-safe; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/PosixError.h"

namespace vantle::platform {

class UserDatabase {
 public:
  struct User {
    std::string name;
    std::uint32_t group = 0;          // the primary group
    std::optional<std::string> home;  // raw bytes; none when the entry has no home directory
  };

  virtual ~UserDatabase() = default;

  // getpwuid_r into a zero-filled buffer of bufferSize bytes: the entry, none when there
  // is none, or the error (ERANGE when the buffer is too small for the entry).
  [[nodiscard]] virtual PosixResult<std::optional<User>> userById(std::uint32_t user, std::size_t bufferSize) const = 0;
  // getgrnam_r, its buffer grown as the entry needs; none when there is no such group or
  // the lookup fails.
  [[nodiscard]] virtual std::optional<std::uint32_t> groupByName(const std::string& name) const = 0;
  // The same lookup, telling a group that is not there (none) from one that could not be
  // looked up (the error). By default every none of groupByName counts as not there.
  [[nodiscard]] virtual PosixResult<std::optional<std::uint32_t>> findGroup(const std::string& name) const {
    return groupByName(name);
  }
  // getgrouplist: every group the account belongs to, the primary group given included;
  // none when the lookup fails.
  [[nodiscard]] virtual std::optional<std::vector<std::uint32_t>> groupsOf(const std::string& user,
                                                                           std::uint32_t primaryGroup) const = 0;
};

// The database of this machine.
[[nodiscard]] const std::shared_ptr<const UserDatabase>& systemUserDatabase();

}  // namespace vantle::platform
