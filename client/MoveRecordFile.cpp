/*
 * Finds, reads and replaces the JSON record in the account's state folder. Both read and update go
 * through openFolder, which checks the folder and gives a descriptor; the record is then reached
 * by name relative to that descriptor, so the folder checked is the folder used. update locks that
 * descriptor, reads, applies the caller's change and calls replace only if the list differs. An
 * absent folder or record counts as an empty list, but a record that cannot be read or decoded
 * stops update before it writes.
 */
#include "client/MoveRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/Posix.h"
#include "platform/posix/UserDatabase.h"

namespace vantle {
namespace {

using MoveRecord::Entry;
using platform::Follow;

constexpr std::string_view folderName = "vantle";
constexpr std::string_view fileName = "moved.json";
// One fixed name in the record's own folder: a file left by a failed write is truncated and used
// again, and the rename stays within one folder.
constexpr std::string_view temporaryName = "moved.json.new";
// Far above any real record (a hundred bytes an entry), low enough to read at once.
constexpr std::size_t largestRecord = 64 << 20;

// The root stays whole: "/a//" becomes "/a", but "//" becomes "/" and not an empty string.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

}  // namespace

std::expected<std::string, std::string> MoveRecordFile::stateFolder(const Environment& environment,
                                                                    const std::optional<std::string>& home) {
  // As the XDG base directory rules say, a relative value is ignored.
  if (auto state = environment("XDG_STATE_HOME"); absolute(state)) return withoutTrailingSlashes(std::move(*state));
  auto homeFolder = environment("HOME");
  if (!absolute(homeFolder)) homeFolder = home;
  if (!absolute(homeFolder)) {
    return std::unexpected(
        "cannot tell where this account keeps its state: neither XDG_STATE_HOME nor HOME is an "
        "absolute path, and the account has no home folder");
  }
  const std::string base = withoutTrailingSlashes(std::move(*homeFolder));
  // A home of "/" is dropped before joining, which gives "/.local/state" and not "//.local/state".
  return (base == "/" ? "" : base) + "/.local/state";
}

std::expected<MoveRecordFile, std::string> MoveRecordFile::ofThisProcess() {
  const std::uint32_t user = platform::Posix::effectiveUser();
  const auto environment = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  };
  std::optional<std::string> home;
  // A lookup that gives no account leaves home unset. That becomes an error only in stateFolder,
  // and only if the environment names no absolute path either.
  if (const auto entry = platform::systemUserDatabase()->userById(user, 16384); entry && *entry) home = (*entry)->home;
  auto folder = stateFolder(environment, home);
  if (!folder) return std::unexpected(folder.error());
  return MoveRecordFile(platform::linuxFileSystem(), std::move(*folder), user);
}

// The state folder has to be an absolute path: openFolder makes missing folders by walking from
// the root and passes over the first character.
MoveRecordFile::MoveRecordFile(std::shared_ptr<platform::FileSystem> fileSystem, std::string stateFolder,
                               std::uint32_t user)
    : fileSystem_(std::move(fileSystem)), stateFolder_(std::move(stateFolder)), user_(user) {}

std::string MoveRecordFile::path() const {
  return stateFolder_ + "/" + std::string(folderName) + "/" + std::string(fileName);
}

std::string MoveRecordFile::problem(std::string_view what, const platform::PosixError& error) const {
  return std::string(what) + " " + path() + ": " + error.description();
}

// Gives the checked vantle folder, or an error. With make false, an absent folder gives nullopt,
// so that callers can tell "no record yet" from a failure.
std::expected<std::optional<platform::UniqueFd>, std::string> MoveRecordFile::openFolder(bool make) const {
  platform::FileSystem& fs = *fileSystem_;
  // The state folder is where the account says it is, links and all: only the folder
  // vantle below it must be the account's own.
  auto state = fs.openFolderAt(platform::workingFolder(), stateFolder_, Follow::yes);
  if (!state && state.error().code() == ENOENT && make) {
    state = fs.openFolderAt(platform::workingFolder(), "/", Follow::yes);
    // Walks down one name at a time, making what is missing: "/home/ann/.local/state" takes home,
    // ann, .local and state in turn. A failed step leaves an error in state, which ends the loop.
    for (std::size_t start = 1; state && start < stateFolder_.size();) {
      // For the last name find gives npos, which min turns into the length of the path.
      const std::size_t end = std::min(stateFolder_.find('/', start), stateFolder_.size());
      const std::string name = stateFolder_.substr(start, end - start);
      start = end + 1;
      // A doubled slash gives an empty name, which is no folder to open.
      if (name.empty()) continue;
      auto next = fs.openFolderAt(state->borrow(), name, Follow::yes);
      if (!next && next.error().code() == ENOENT) {
        // EEXIST is no failure: another process may have made the folder since the open above, and
        // it is then opened like one made here.
        if (auto made = fs.makeFolderAt(state->borrow(), name, 0700); !made && made.error().code() != EEXIST) {
          next = std::unexpected(made.error());
        } else {
          next = fs.openFolderAt(state->borrow(), name, Follow::yes);
        }
      }
      state = std::move(next);
    }
  }
  if (!state) {
    if (state.error().code() == ENOENT) return std::nullopt;
    return std::unexpected("cannot open the state folder " + stateFolder_ + ": " + state.error().description());
  }
  const std::string name(folderName);
  // Read-only rather than search-only: the descriptor is also the lock and is flushed.
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
  auto folder = fs.openAt(state->borrow(), name, flags, 0);
  if (!folder && folder.error().code() == ENOENT) {
    if (!make) return std::nullopt;
    if (auto made = fs.makeFolderAt(state->borrow(), name, 0700); !made && made.error().code() != EEXIST) {
      return std::unexpected(problem("cannot make the folder of", made.error()));
    }
    // Opened with the same flags as before, so a link or a file that appeared at this name
    // meanwhile is still refused.
    folder = fs.openAt(state->borrow(), name, flags, 0);
  }
  if (!folder) return std::unexpected(problem("cannot open the folder of", folder.error()));
  const auto status = fs.status(folder->borrow());
  if (!status) return std::unexpected(problem("cannot look at the folder of", status.error()));
  // Looks at the opened descriptor and not at the path, so the folder cannot be swapped between
  // check and use. Mode 0755 passes; 0775 does not, as its group may write.
  if (status->owner != user_ || (status->mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected("the folder of " + path() + " is not this account's alone; vantle does not use it");
  }
  return std::optional<platform::UniqueFd>(std::move(*folder));
}

// An absent file is an empty list, while every other failure is an error. update depends on the
// difference: were an unreadable record taken as empty, the next replace would wipe it.
std::expected<std::vector<Entry>, std::string> MoveRecordFile::readIn(platform::BorrowedFd folder) const {
  auto whole = fileSystem_->readWhole(folder, std::string(fileName), largestRecord, Follow::no);
  if (!whole) {
    switch (whole.error().code()) {
      case ENOENT:
        return std::vector<Entry>{};
      case ELOOP:
        return std::unexpected(path() + " is a link; vantle does not follow it");
      case EINVAL:
        return std::unexpected(path() + " is not a regular file");
      default:
        return std::unexpected(problem("cannot read", whole.error()));
    }
  }
  // Only a view into whole, which has to outlive the decoding; the entries hold their own copies.
  const std::string_view bytes(reinterpret_cast<const char*>(whole->bytes.data()), whole->bytes.size());
  auto entries = MoveRecord::decode(bytes);
  if (!entries) return std::unexpected(path() + " is not a record of moved items (" + entries.error() + ")");
  return entries;
}

// Takes no lock: replace puts a new record in place by a rename, so a reader gets either the old
// file or the new one, not a half-written one. Makes no folder.
std::expected<std::vector<Entry>, std::string> MoveRecordFile::read() const {
  const auto folder = openFolder(false);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::vector<Entry>{};
  return readIn((*folder)->borrow());
}

// The caller holds the folder's lock. The temporary name is fixed, so two writers at once would
// write into the same file.
std::expected<void, std::string> MoveRecordFile::replace(platform::BorrowedFd folder,
                                                         const std::vector<Entry>& entries) {
  platform::FileSystem& fs = *fileSystem_;
  const std::string temporary(temporaryName);
  const std::string bytes = MoveRecord::encode(entries);
  // Without blocking: a FIFO put at the temporary name fails the open rather than hang.
  const auto fd = fs.openAt(folder, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return std::unexpected(problem("cannot write a new", fd.error()));
  const auto fail = [&](const platform::PosixError& error) -> std::expected<void, std::string> {
    // At most an empty temporary file is left; the record itself is untouched.
    (void)fs.truncate(fd->borrow(), 0);
    return std::unexpected(problem("cannot write a new", error));
  };
  // A FIFO that already has a reader does open without blocking, so the type is checked before
  // anything is written.
  if (const auto opened = fs.status(fd->borrow()); !opened || !S_ISREG(opened->mode))
    return fail(platform::PosixError(EINVAL));
  if (auto written = fs.writeAll(fd->borrow(), std::as_bytes(std::span(bytes))); !written) return fail(written.error());
  // Flushed before the rename; otherwise a crash could leave the record's name on a file whose
  // contents never reached the disk.
  if (auto flushed = fs.flushFile(fd->borrow(), platform::FlushForm::full); !flushed) return fail(flushed.error());
  if (auto renamed = fs.renameReplacing(folder, temporary, folder, std::string(fileName)); !renamed) {
    return fail(renamed.error());
  }
  // The new record is in place; a failed folder flush only risks losing it in a crash.
  if (auto flushed = fs.flushFolder(folder); !flushed) return std::unexpected(problem("cannot flush", flushed.error()));
  return {};
}

std::expected<std::vector<Entry>, std::string> MoveRecordFile::update(const Change& change) {
  auto folder = openFolder(false);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) {
    // Tried on an empty list first, so that a change with nothing to keep makes no folder. If
    // there is something, change runs a second time below on what is read under the lock, so it
    // has to bear being called twice.
    auto changed = change({});
    if (changed.empty()) return changed;
    folder = openFolder(true);
    if (!folder) return std::unexpected(folder.error());
  }
  const platform::BorrowedFd descriptor = (*folder)->borrow();
  // The lock goes with the descriptor, so folder has to stay open until the new record is in
  // place.
  if (auto locked = platform::Posix::lockExclusive(descriptor); !locked) {
    return std::unexpected(problem("cannot lock", locked.error()));
  }
  // Read only once the lock is held. Two clients that both read first would each add to the same
  // old list, and the later replace would lose the other's entry.
  auto entries = readIn(descriptor);
  if (!entries) return entries;
  auto updated = change(*entries);
  // Entries are compared in order, so a mere reordering is written as well.
  if (updated == *entries) return updated;
  if (auto replaced = replace(descriptor, updated); !replaced) return std::unexpected(replaced.error());
  return updated;
}

bool MoveRecordFile::inTrash(const Entry& entry) const {
  const auto status = fileSystem_->statusAt(platform::workingFolder(), entry.trash, Follow::no);
  // Only ENOENT and ENOTDIR prove the item gone. Any other failure, such as EACCES on a folder
  // above it, counts as still there.
  return status || (status.error().code() != ENOENT && status.error().code() != ENOTDIR);
}

}  // namespace vantle
