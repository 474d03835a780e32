#pragma once

// A file system that makes every call with an account's file credentials, on the calling
// thread alone, and restores the thread's own before the call returns: the kernel then
// checks each access as it would for that account, so that a root process asking on an
// account's behalf learns nothing the account could not have learned itself. A call whose
// credentials could not be taken fails (EPERM, or no answer) without being made. Where
// the thread cannot change its credentials but holds the account's already, calls go
// straight through.
// Every call may be made from any thread; nothing is shared between calls.

#include <memory>
#include <optional>

#include "platform/posix/FileCredentials.h"
#include "platform/posix/FileSystem.h"

namespace vantle::platform {

[[nodiscard]] std::shared_ptr<FileSystem> actingAs(std::shared_ptr<FileSystem> fileSystem, FileCredentials credentials);

// For its lifetime, the calling thread takes the account's credentials of an acting file
// system once, and that file system's calls on this thread within it go straight through
// instead of taking and restoring them each time; the thread's own come back when it ends.
// Other threads, and a file system that does not act, are untouched. Where the
// credentials cannot be taken, each call takes them itself as without a scope. While it
// lives, every file call this thread makes, through any file system, is the account's:
// hold it only around calls through the acting one.
class ActingScope {
 public:
  explicit ActingScope(const FileSystem& fileSystem);
  ~ActingScope();
  ActingScope(const ActingScope&) = delete;
  ActingScope& operator=(const ActingScope&) = delete;

 private:
  std::optional<FileCredentials> own_;
  const void* previous_ = nullptr;
};

}  // namespace vantle::platform
