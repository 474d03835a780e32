#pragma once

// A user database that keeps the answers of another while the sources they came from
// stay as they were, so that a request's caller check need not read /etc/passwd and
// /etc/group, nor look for systemd's records, each time.
//
// Answers are kept only where they are a function of files whose every change the kernel
// reports: nsswitch.conf names the local files and systemd alone for users, groups and
// group lists, systemd has no record files (none of its userdb folders), and the userdb
// services it asks are only its own whose records follow files: the service manager's
// dynamic users, each of which holds a lock file in /run/systemd/dynamic-uid while it
// exists, and userdbd's multiplexer of those. The sources are watched with inotify: the
// files themselves, the services' folder, the dynamic users' folder, and the folders they
// and systemd's records would appear in. Any event there, or a lost one, drops every answer before the next
// lookup, and an answer looked up while an event came is not kept; so no answer outlives
// the database it came from. What a watch cannot see needs root: a file mounted over a
// source, a hard link to one in another folder. Where answers cannot be kept, or the
// watch cannot be set up, every lookup goes to the database.
//
// At most a few hundred answers of each kind are kept. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/UniqueFd.h"
#include "platform/posix/UserDatabase.h"

namespace vantle::platform {

class CachedUserDatabase final : public UserDatabase {
 public:
  struct Sources {
    std::string nameServiceSwitch;            // nsswitch.conf
    std::vector<std::string> watched;         // files and folders whose every change drops the answers
    std::vector<std::string> foreignRecords;  // any of these present: nothing is kept
    std::string services;                     // a folder of userdb services (sockets), or none
    std::vector<std::string> knownServices;   // any other service there: nothing is kept
  };
  // The system's: nsswitch.conf, /etc/passwd and /etc/group, and systemd's userdb places.
  [[nodiscard]] static Sources systemSources();

  static constexpr std::size_t maximumAnswers = 256;

  CachedUserDatabase(std::shared_ptr<const UserDatabase> database, Sources sources);

  [[nodiscard]] PosixResult<std::optional<User>> userById(std::uint32_t user, std::size_t bufferSize) const override;
  [[nodiscard]] std::optional<std::uint32_t> groupByName(const std::string& name) const override;
  [[nodiscard]] PosixResult<std::optional<std::uint32_t>> findGroup(const std::string& name) const override;
  [[nodiscard]] std::optional<std::vector<std::uint32_t>> groupsOf(const std::string& user,
                                                                   std::uint32_t primaryGroup) const override;

 private:
  template <typename Key, typename Value>
  using Answers = std::map<Key, Value>;

  // Drops every answer after a change; whether answers may be kept now. Under the lock.
  bool currentLocked() const;
  // Whether the sources are ones whose answers may be kept. After the watches are set.
  [[nodiscard]] bool keepable() const;
  // Whether the services' folder is absent or holds none but the known services.
  [[nodiscard]] bool onlyKnownServices() const;
  template <typename Key, typename Value, typename Lookup>
  Value answer(Answers<Key, Value>& answers, const Key& key, Lookup lookup) const;

  const std::shared_ptr<const UserDatabase> database_;
  const Sources sources_;
  mutable std::mutex mutex_;
  UniqueFd watch_;  // inotify; none: nothing is kept
  mutable bool judged_ = false;
  mutable bool keepable_ = false;
  mutable std::uint64_t generation_ = 0;  // raised each time the answers are dropped
  mutable Answers<std::pair<std::uint32_t, std::size_t>, PosixResult<std::optional<User>>> users_;
  mutable Answers<std::string, PosixResult<std::optional<std::uint32_t>>> groups_;
  mutable Answers<std::pair<std::string, std::uint32_t>, std::optional<std::vector<std::uint32_t>>> lists_;
};

}  // namespace vantle::platform
