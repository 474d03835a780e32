#pragma once

// The workspace's notices that a volume was mounted or unmounted. Observers are
// called on the thread that delivers (the main thread, as the main queue would),
// one after another; the center starts no threads. Mount changes are read from
// /proc/self/mountinfo, which the kernel marks readable-with-priority whenever
// the mount table changes: a main loop polls mountTableDescriptor() and calls
// deliverMountChanges(), or calls it with a timeout to wait. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/MountInfo.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform {

enum class WorkspaceNotification { didMount, didUnmount };

struct WorkspaceNotice {
  WorkspaceNotification name;
  std::string path;  // the volume's mount point
  friend bool operator==(const WorkspaceNotice&, const WorkspaceNotice&) = default;
};

class WorkspaceNotificationCenter {
 public:
  using Observer = std::function<void(const WorkspaceNotice&)>;

  // Keeps an observer registered while it lives; may outlive the center.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class WorkspaceNotificationCenter;
    struct Observers;
    Registration(std::weak_ptr<Observers> observers, std::uint64_t id) : observers_(std::move(observers)), id_(id) {}
    std::weak_ptr<Observers> observers_;
    std::uint64_t id_ = 0;
  };

  WorkspaceNotificationCenter();
  ~WorkspaceNotificationCenter();
  WorkspaceNotificationCenter(const WorkspaceNotificationCenter&) = delete;
  WorkspaceNotificationCenter& operator=(const WorkspaceNotificationCenter&) = delete;

  // The observer hears every notice of that name until the registration ends.
  [[nodiscard]] Registration addObserver(WorkspaceNotification name, Observer observer);

  // Calls the observers of the notice's name now, in the order they were added.
  // An observer added or removed meanwhile takes effect from the next notice.
  void post(const WorkspaceNotice& notice);

  // Opens the mount table and remembers it as it is now; until then no change is seen.
  [[nodiscard]] PosixResult<void> startWatchingMounts();
  // Readable with priority (POLLPRI) once the table has changed; invalid before
  // startWatchingMounts.
  [[nodiscard]] BorrowedFd mountTableDescriptor() const { return table_.borrow(); }

  // Waits up to the timeout for the mount table to change; when it has, posts
  // didUnmount for each mount that went and didMount for each that came, and
  // returns how many notices were posted.
  std::size_t deliverMountChanges(std::chrono::milliseconds timeout);

  // What turned one table into the other. A mount is known by its point, device,
  // file system, source and whether it is read-only, so remounting read-only
  // reads as an unmount and a mount.
  [[nodiscard]] static std::vector<WorkspaceNotice> changes(const std::vector<Mount>& before,
                                                            const std::vector<Mount>& after);

 private:
  std::optional<std::vector<Mount>> readTable() const;

  std::shared_ptr<Registration::Observers> observers_;
  UniqueFd table_;
  std::vector<Mount> lastTable_;
};

}  // namespace vantle::platform
