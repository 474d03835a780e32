/*
 * Counts open connections and running requests, and ends the process when an idle check finds both
 * at zero and nothing changed since it was scheduled. Each change raises a generation under the
 * lock, and closing or ending the last use schedules a check that carries the generation of that
 * moment. Scheduling and exiting go through the callables given to make, which standard() fills
 * with the real ones.
 */
#include "privileged/service/HelperLifetime.h"

#include <unistd.h>

#include <utility>

#include "platform/dispatch/Scheduler.h"
#include "privileged/protected/RunningProgram.h"

namespace vantle {

std::optional<HelperLifetime::Program> HelperLifetime::ownProgram(
    const std::shared_ptr<platform::FileSystem>& fileSystem) {
  const auto path = RunningProgram::executablePath(::getpid());
  if (!path) return std::nullopt;
  return programAt(fileSystem, *path);
}

std::optional<HelperLifetime::Program> HelperLifetime::programAt(
    const std::shared_ptr<platform::FileSystem>& fileSystem, const std::string& path) {
  auto identity = ItemIdentity::ofPath(fileSystem, path);
  if (!identity) return std::nullopt;
  return Program{path, *identity};
}

HelperLifetime::Pointer HelperLifetime::make(std::shared_ptr<platform::FileSystem> fileSystem,
                                             std::optional<Program> program, Schedule schedule, Exit exit) {
  return std::make_shared<HelperLifetime>(Made{}, std::move(fileSystem), std::move(program), std::move(schedule),
                                          std::move(exit));
}

HelperLifetime::Pointer HelperLifetime::standard(std::shared_ptr<platform::FileSystem> fileSystem) {
  // Read in a statement of its own, because the call below moves fileSystem away and the order in
  // which arguments are evaluated is unspecified.
  auto program = ownProgram(fileSystem);
  return make(
      std::move(fileSystem), std::move(program),
      [](Seconds delay, std::function<void()> work) {
        platform::Scheduler::global().after(std::chrono::duration_cast<platform::Scheduler::Clock::duration>(delay),
                                            std::move(work));
      },
      [] { ::_exit(0); });
}

HelperLifetime::HelperLifetime(Made, std::shared_ptr<platform::FileSystem> fileSystem, std::optional<Program> program,
                               Schedule schedule, Exit exit)
    : fileSystem_(std::move(fileSystem)),
      program_(std::move(program)),
      schedule_(std::move(schedule)),
      exit_(std::move(exit)) {}

void HelperLifetime::connectionOpened() { change(+1, 0); }
void HelperLifetime::connectionClosed() { scheduleIdleCheck(change(-1, 0)); }
void HelperLifetime::requestBegan() { change(0, +1); }
void HelperLifetime::requestEnded() { scheduleIdleCheck(change(0, -1)); }
void HelperLifetime::start() { scheduleIdleCheck(Counts{}); }

HelperLifetime::Counts HelperLifetime::counts() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

HelperLifetime::Counts HelperLifetime::change(std::int64_t connections, std::int64_t requests) {
  const std::lock_guard lock(mutex_);
  state_.connections += connections;
  state_.requests += requests;
  // Raised on openings as well as closings, so brief use cancels older checks. Example: a close
  // gives generation 5 and schedules a check for 5; a client then opens and closes, giving 7, so
  // the check for 5 does nothing and the one for 7 decides.
  ++state_.generation;
  return state_;
}

bool HelperLifetime::programUnchanged() const {
  if (!program_) return true;
  // A path that can no longer be read gives no identity, and an empty optional never equals a
  // value, so a removed executable counts as changed.
  return ItemIdentity::ofPath(fileSystem_, program_->path) == program_->identity;
}

void HelperLifetime::scheduleIdleCheck(const Counts& after) {
  if (after.connections != 0 || after.requests != 0) return;
  const std::uint64_t generation = after.generation;
  // A changed executable only shortens the wait to zero; the check still goes through the schedule
  // and its generation test.
  const Seconds delay = programUnchanged() ? idleTimeout : Seconds(0);
  schedule_(delay, [weak = weak_from_this(), generation] {
    if (const auto lifetime = weak.lock()) lifetime->idleCheck(generation);
  });
}

void HelperLifetime::idleCheck(std::uint64_t generation) {
  const std::lock_guard lock(mutex_);
  if (state_.connections == 0 && state_.requests == 0 && state_.generation == generation) exit_();
}

}  // namespace vantle
