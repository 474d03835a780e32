/*
 * Answers user and group lookups from three maps in memory, and asks the wrapped database when a
 * map lacks the key or nothing may be kept. Each lookup goes through answer(), which first has
 * currentLocked() drain the inotify descriptor: an event there empties the maps, raises the
 * generation, renews the watches and judges the sources afresh. One mutex guards the maps, the
 * generation and the last judgement, which all threads share.
 */
#include "platform/posix/CachedUserDatabase.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/posix/Posix.h"

namespace vantle::platform {
namespace {

// A file replaced by renaming a new one over it shows as IN_MOVED_TO in its watched folder, even
// though nothing wrote to the old file.
constexpr std::uint32_t changes =
    IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Whether every line of nsswitch.conf that says where users, groups and group lists come
// from names the local files and systemd alone, and the first two are there.
bool filesAndSystemdOnly(const std::string& text) {
  bool users = false;
  bool groups = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream name(line.substr(0, colon));
    std::string database;
    name >> database;
    if (database != "passwd" && database != "group" && database != "initgroups") continue;
    std::istringstream sources(line.substr(colon + 1));
    for (std::string source; sources >> source;) {
      // Bracketed actions count as sources too: "files [NOTFOUND=return] systemd" fails at its
      // second word.
      if (source != "files" && source != "systemd") return false;
    }
    users = users || database == "passwd";
    groups = groups || database == "group";
  }
  return users && groups;
}

}  // namespace

CachedUserDatabase::Sources CachedUserDatabase::systemSources() {
  // The parent of each record folder is among the watched places, so that one appearing later,
  // such as /run/userdb in /run, is an event.
  return {"/etc/nsswitch.conf",
          {"/etc/nsswitch.conf", "/etc/passwd", "/etc/group", "/etc", "/run", "/run/systemd", "/run/host",
           "/usr/local/lib", "/usr/lib", "/lib", "/run/systemd/userdb", "/run/systemd/dynamic-uid"},
          {"/etc/userdb", "/run/userdb", "/run/host/userdb", "/usr/local/lib/userdb", "/usr/lib/userdb", "/lib/userdb"},
          "/run/systemd/userdb",
          // The drop-in service reads only the record folders above, which must be absent.
          {"io.systemd.DynamicUser", "io.systemd.Multiplexer", "io.systemd.NameServiceSwitch", "io.systemd.DropIn"}};
}

// No watch is set here; the first lookup does that, as judged_ starts false. Non-blocking mode
// lets currentLocked() read until EAGAIN instead of waiting for an event.
CachedUserDatabase::CachedUserDatabase(std::shared_ptr<const UserDatabase> database, Sources sources)
    : database_(std::move(database)), sources_(std::move(sources)), watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool CachedUserDatabase::onlyKnownServices() const {
  constexpr std::size_t enough = 64;
  auto listing = Posix::listFolder(workingFolder(), sources_.services, enough);
  if (!listing) return listing.error().code() == ENOENT;
  // A listing cut off at the limit has no entries, which all_of would accept, so the outcome is
  // tested first.
  if (listing->outcome != ListOutcome::complete) return false;
  return std::ranges::all_of(listing->entries, [&](const FolderEntry& entry) {
    return std::ranges::find(sources_.knownServices, entry.name) != sources_.knownServices.end();
  });
}

bool CachedUserDatabase::keepable() const {
  for (const auto& place : sources_.foreignRecords) {
    struct stat status {};
    // An error other than ENOENT leaves open whether records exist, and counts as if they did.
    if (::stat(place.c_str(), &status) == 0 || errno != ENOENT) return false;
  }
  if (!sources_.services.empty() && !onlyKnownServices()) return false;
  auto file = Posix::open(sources_.nameServiceSwitch, O_RDONLY);
  if (!file) return false;
  auto text = Posix::readWhole(file->borrow(), 64 * 1024);
  return text && filesAndSystemdOnly(std::string(text->bytes.begin(), text->bytes.end()));
}

bool CachedUserDatabase::currentLocked() const {
  if (!watch_) return false;
  bool changed = !judged_;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = ::read(watch_.get(), events, sizeof events);
    if (n > 0) {
      // Events are not parsed: that one came is enough. The queue is still emptied, or the
      // leftovers would drop the answers again at the next lookup.
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    break;
  }
  // Without an event the last judgement stands, a negative one too, so unsuitable sources are not
  // examined again at each lookup.
  if (!changed) return keepable_;
  users_.clear();
  groups_.clear();
  lists_.clear();
  ++generation_;
  // Watches first, then the look: whatever appears afterwards is an event.
  bool watching = true;
  for (const auto& place : sources_.watched) {
    if (::inotify_add_watch(watch_.get(), place.c_str(), changes) < 0 && errno != ENOENT) watching = false;
  }
  judged_ = true;
  keepable_ = watching && keepable();
  return keepable_;
}

namespace {

// A lookup's answer, and whether it tells what the database holds rather than a failure
// that may pass.
template <typename Value>
struct Looked {
  Value value;
  bool keep;
};

}  // namespace

// The generation noted before the lookup is compared after it. If it was 4 and an event made
// currentLocked() raise it to 5, the caller still gets the answer but it is not stored.
template <typename Key, typename Value, typename Lookup>
Value CachedUserDatabase::answer(Answers<Key, Value>& answers, const Key& key, Lookup lookup) const {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!currentLocked()) return lookup().value;
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
    generation = generation_;
  }
  auto looked = lookup();
  const std::lock_guard lock(mutex_);
  // A change while it was looked up raised the generation: that answer may be the old one.
  if (looked.keep && currentLocked() && generation_ == generation) {
    // With 256 answers held, the next new one empties the map and is stored alone.
    if (answers.size() >= maximumAnswers) answers.clear();
    answers.emplace(key, looked.value);
  }
  return std::move(looked.value);
}

PosixResult<std::optional<UserDatabase::User>> CachedUserDatabase::userById(std::uint32_t user,
                                                                            std::size_t bufferSize) const {
  // The buffer size is part of the key because one user can give ERANGE with a small buffer and an
  // entry with a larger one.
  return answer(users_, std::pair(user, bufferSize), [&] {
    auto found = database_->userById(user, bufferSize);
    // Too small a buffer is the entry's size, not a passing failure.
    const bool keep = found || found.error().code() == ERANGE;
    return Looked<PosixResult<std::optional<User>>>{std::move(found), keep};
  });
}

std::optional<std::uint32_t> CachedUserDatabase::groupByName(const std::string& name) const {
  auto found = findGroup(name);
  return found ? *found : std::nullopt;
}

PosixResult<std::optional<std::uint32_t>> CachedUserDatabase::findGroup(const std::string& name) const {
  return answer(groups_, name, [&] {
    auto found = database_->findGroup(name);
    const bool keep = found.has_value();
    return Looked<PosixResult<std::optional<std::uint32_t>>>{std::move(found), keep};
  });
}

std::optional<std::vector<std::uint32_t>> CachedUserDatabase::groupsOf(const std::string& user,
                                                                       std::uint32_t primaryGroup) const {
  return answer(lists_, std::pair(user, primaryGroup), [&] {
    auto found = database_->groupsOf(user, primaryGroup);
    // An absent list is not kept, so the next call asks the database again.
    const bool keep = found.has_value();
    return Looked<std::optional<std::vector<std::uint32_t>>>{std::move(found), keep};
  });
}

}  // namespace vantle::platform
