#pragma once

// Ends the helper once nothing needs it: 30 seconds after the last connection closed or
// the last request ended, provided nothing opened or began in between, and at the first
// idle moment when the helper's own executable was replaced or removed since it started,
// so that the next client meets the new one.
//
// Shared by the listener delegate (connections) and every HelperService (requests). The
// counts are guarded by one lock held only for a change or for the idle test; the test
// and the exit happen under it, so no request can begin between them. An idle check is
// scheduled after the lock is released, once nothing is open or running; it holds the
// lifetime weakly and does nothing once the lifetime is gone. Every call may come from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/FileSystem.h"
#include "privileged/files/ItemIdentity.h"

namespace vantle {

class HelperLifetime : public std::enable_shared_from_this<HelperLifetime> {
 public:
  using Pointer = std::shared_ptr<HelperLifetime>;
  using Seconds = std::chrono::duration<double>;
  // Runs the work once after the delay, on some other thread.
  using Schedule = std::function<void(Seconds delay, std::function<void()> work)>;
  // Ends the process at once with status 0, without exit handlers; tests record the call.
  using Exit = std::function<void()>;

  // The executable the lifetime watches.
  struct Program {
    std::string path;
    ItemIdentity identity;
  };

  struct Counts {
    std::int64_t connections = 0;
    std::int64_t requests = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  static constexpr Seconds idleTimeout{30.0};

  // The helper's own executable and its identity; none when either cannot be read.
  [[nodiscard]] static std::optional<Program> ownProgram(const std::shared_ptr<platform::FileSystem>& fileSystem);
  // The same for any path, a final link not followed.
  [[nodiscard]] static std::optional<Program> programAt(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                        const std::string& path);

  // A lifetime watching program (none: it behaves as if the file never changed), its
  // identity compared through the file system.
  [[nodiscard]] static Pointer make(std::shared_ptr<platform::FileSystem> fileSystem, std::optional<Program> program,
                                    Schedule schedule, Exit exit);
  // The process's own: its own executable, the global scheduler, and _exit(0).
  [[nodiscard]] static Pointer standard(std::shared_ptr<platform::FileSystem> fileSystem);

  void connectionOpened();
  void connectionClosed();
  void requestBegan();
  void requestEnded();
  // Schedules the first idle check, for generation 0; called once after the listener resumes.
  void start();

  [[nodiscard]] Counts counts() const;

 private:
  struct Made {};

 public:
  HelperLifetime(Made, std::shared_ptr<platform::FileSystem> fileSystem, std::optional<Program> program,
                 Schedule schedule, Exit exit);

 private:
  // Changes the counts under the lock and gives them as they are then.
  Counts change(std::int64_t connections, std::int64_t requests);
  // Only when nothing is open or running: any other check could never pass, since the
  // change that ends the last of them raises the generation first.
  void scheduleIdleCheck(const Counts& after);
  void idleCheck(std::uint64_t generation);
  [[nodiscard]] bool programUnchanged() const;

  std::shared_ptr<platform::FileSystem> fileSystem_;
  const std::optional<Program> program_;
  Schedule schedule_;
  Exit exit_;
  mutable std::mutex mutex_;
  Counts state_;
};

}  // namespace vantle
