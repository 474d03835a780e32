/*
 * Keeps a list of observers and tells them about mounts that appear or vanish. startWatchingMounts
 * opens the kernel's mount table and stores a first snapshot; until it succeeds,
 * deliverMountChanges returns 0. Each delivery polls that descriptor, reads the table again,
 * compares it with the last snapshot and posts the differences. The observer list is shared with
 * the registrations, which remove their entries when destroyed.
 */
#include "platform/finder/WorkspaceNotificationCenter.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/posix/Posix.h"

namespace vantle::platform {

struct WorkspaceNotificationCenter::Registration::Observers {
  struct Entry {
    std::uint64_t id;
    WorkspaceNotification name;
    std::shared_ptr<Observer> observer;
  };
  std::vector<Entry> entries;
  std::uint64_t nextId = 1;
};

WorkspaceNotificationCenter::Registration& WorkspaceNotificationCenter::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a local whose destructor removes its observer at the end of
    // this block, after the members have taken their new values.
    Registration gone(std::move(*this));
    observers_ = std::move(other.observers_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

WorkspaceNotificationCenter::Registration::~Registration() {
  // The lock fails once the center is gone, so a registration may outlive it.
  if (const std::shared_ptr<Observers> observers = observers_.lock()) {
    std::erase_if(observers->entries, [&](const Observers::Entry& entry) { return entry.id == id_; });
  }
}

WorkspaceNotificationCenter::WorkspaceNotificationCenter() : observers_(std::make_shared<Registration::Observers>()) {}

WorkspaceNotificationCenter::~WorkspaceNotificationCenter() = default;

WorkspaceNotificationCenter::Registration WorkspaceNotificationCenter::addObserver(WorkspaceNotification name,
                                                                                   Observer observer) {
  // Ids start at 1 and count up, so the 0 left in a registration that was assigned from matches no
  // entry.
  const std::uint64_t id = observers_->nextId++;
  observers_->entries.push_back({id, name, std::make_shared<Observer>(std::move(observer))});
  return Registration(observers_, id);
}

void WorkspaceNotificationCenter::post(const WorkspaceNotice& notice) {
  // A copy, so that observers may add and remove observers while being called.
  const std::vector<Registration::Observers::Entry> entries = observers_->entries;
  for (const auto& entry : entries) {
    // An observer removed during this loop is still called for this notice, and the copied entry's
    // shared pointer keeps its function alive. One added meanwhile waits for the next notice.
    if (entry.name == notice.name) (*entry.observer)(notice);
  }
}

std::optional<std::vector<Mount>> WorkspaceNotificationCenter::readTable() const {
  // Read from the start each time through the descriptor being polled.
  const PosixResult<WholeFile> table = Posix::readWhole(table_.borrow(), MountInfo::maximumTableSize);
  if (!table) return std::nullopt;
  return MountInfo::parse(std::string_view(reinterpret_cast<const char*>(table->bytes.data()), table->bytes.size()));
}

PosixResult<void> WorkspaceNotificationCenter::startWatchingMounts() {
  PosixResult<UniqueFd> fd = Posix::open("/proc/self/mountinfo", O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  table_ = std::move(*fd);
  std::optional<std::vector<Mount>> mounts = readTable();
  if (!mounts) {
    // Without a first snapshot there is nothing to compare with, so the descriptor is dropped and
    // deliverMountChanges stays idle.
    table_.reset();
    return std::unexpected(PosixError(EIO));
  }
  lastTable_ = std::move(*mounts);
  return {};
}

std::size_t WorkspaceNotificationCenter::deliverMountChanges(std::chrono::milliseconds timeout) {
  if (!table_) return 0;
  pollfd watch{table_.get(), POLLPRI, 0};
  // Clamped at 0 because poll takes a negative timeout as waiting without limit.
  const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
  if (ready <= 0 || (watch.revents & (POLLPRI | POLLERR)) == 0) return 0;

  // Reading the table again is what clears the mark.
  std::optional<std::vector<Mount>> mounts = readTable();
  if (!mounts) return 0;
  const std::vector<WorkspaceNotice> notices = changes(lastTable_, *mounts);
  // Stored before posting, so an observer that calls back into this method does not get the same
  // changes again.
  lastTable_ = std::move(*mounts);
  for (const WorkspaceNotice& notice : notices) post(notice);
  return notices.size();
}

std::vector<WorkspaceNotice> WorkspaceNotificationCenter::changes(const std::vector<Mount>& before,
                                                                  const std::vector<Mount>& after) {
  using Key = std::tuple<std::string, std::uint32_t, std::uint32_t, std::string, std::string, bool>;
  const auto key = [](const Mount& m) {
    return Key{m.mountPoint, m.major, m.minor, m.fileSystemType, m.source, m.readOnly()};
  };
  // Counted, since the same file system may be mounted at one point twice.
  std::map<Key, int> count;
  // Unchanged mounts balance to 0. Two identical mounts before and one after give -1, hence a
  // single unmount notice.
  for (const Mount& m : before) --count[key(m)];
  for (const Mount& m : after) ++count[key(m)];

  std::vector<WorkspaceNotice> notices;
  // Unmounts come first: a mount switched to read-only has a new key, and is reported as
  // unmounted, then mounted.
  for (const Mount& m : before) {
    int& balance = count[key(m)];
    if (balance < 0) {
      notices.push_back({WorkspaceNotification::didUnmount, m.mountPoint});
      ++balance;
    }
  }
  for (const Mount& m : after) {
    int& balance = count[key(m)];
    if (balance > 0) {
      notices.push_back({WorkspaceNotification::didMount, m.mountPoint});
      // Moving the balance towards 0 stops further identical mounts from being reported beyond the
      // difference.
      --balance;
    }
  }
  return notices;
}

}  // namespace vantle::platform
