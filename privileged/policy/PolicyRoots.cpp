/*
 * Decides which folders may serve as roots by walking down from "/" and testing the owner and
 * write bits of each folder on the way. A path that fails at any step yields nothing, and no
 * reason is reported. machineRootLists shares open folders and verdicts across its lists through
 * two maps that live for one call, homeLibrary changes the rule once the walk reaches the home
 * itself, and trustedProgram judges the folder chain first and the file last.
 */
#include "privileged/policy/PolicyRoots.h"

#include <sys/stat.h>

#include <map>

#include "privileged/base/PathComponents.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::PolicyRoots {
namespace {

using platform::FileStatus;

// Nobody but the trusted owner could have changed it.
bool closed(const FileStatus& status, std::uint32_t trustedOwner) {
  // Only the group and other write bits count: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and
  // fails.
  return status.owner == trustedOwner && (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path as it was walked: the components that were opened, nothing else.
std::string walked(std::string_view path) {
  std::string out;
  for (const std::string_view piece : PathComponents::pieces(path)) {
    out += '/';
    out += piece;
  }
  // The root folder has no pieces, so its empty text is written back as "/".
  return out.empty() ? "/" : out;
}

// The folders one taking of roots judged closed, by the text walked to each: only the
// trusted owner could have changed an entry in one since, so within one taking the text
// still names the folder held.
using Judged = std::map<std::string, DirectoryHandle::Pointer, std::less<>>;

// Walks entry one component at a time and keeps each accepted folder open in judged. After
// "/Library/Caches" has passed, "/Library/Logs" finds "/" and "/Library" in the map and opens only
// "Logs". A refused folder is not stored.
bool reachedClosed(const std::shared_ptr<platform::FileSystem>& fileSystem, const std::string& entry,
                   std::uint32_t trustedOwner, Judged& judged) {
  DirectoryHandle::Pointer current;
  if (const auto root = judged.find("/"); root != judged.end()) {
    current = root->second;
  } else {
    auto opened = DirectoryHandle::openPath(
        fileSystem, "/", [trustedOwner](const FileStatus& status) { return closed(status, trustedOwner); });
    if (!opened) return false;
    current = judged.emplace("/", std::move(*opened)).first->second;
  }
  std::string text;
  for (const std::string_view piece : PathComponents::pieces(entry)) {
    text += '/';
    text += piece;
    if (const auto held = judged.find(text); held != judged.end()) {
      current = held->second;
      continue;
    }
    auto next = current->openFolder(std::string(piece));
    if (!next) return false;
    const auto status = (*next)->status();
    if (!status || !closed(*status, trustedOwner)) return false;
    // Stored only after the checks above, because a later walk that finds a folder here skips
    // them. The key is a copy, as text goes on growing.
    current = judged.emplace(text, std::move(*next)).first->second;
  }
  return true;
}

}  // namespace

std::optional<std::string> machineRoot(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                       const std::string& entry, std::uint32_t trustedOwner) {
  if (!entry.starts_with('/')) return std::nullopt;
  const auto folder = DirectoryHandle::openPath(
      fileSystem, entry, [trustedOwner](const FileStatus& status) { return closed(status, trustedOwner); });
  if (!folder) return std::nullopt;
  return walked(entry);
}

std::vector<std::string> machineRoots(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                      const std::vector<std::string>& entries, std::uint32_t trustedOwner) {
  // One list in gives exactly one list out, even when no entry passes, so front() has an element
  // to return.
  return std::move(machineRootLists(fileSystem, {&entries}, trustedOwner).front());
}

std::vector<std::vector<std::string>> machineRootLists(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                       const std::vector<const std::vector<std::string>*>& lists,
                                                       std::uint32_t trustedOwner) {
  Judged judged;
  // The verdict for each entry text, refusals included, so an entry repeated in a later list is
  // not walked again.
  std::map<std::string, bool, std::less<>> taken;
  std::vector<std::vector<std::string>> out;
  out.reserve(lists.size());
  for (const std::vector<std::string>* entries : lists) {
    // Added even when none of its entries pass, so results line up with lists by position; the
    // constructor of PrivilegedPathPolicy picks them out by index.
    std::vector<std::string>& roots = out.emplace_back();
    roots.reserve(entries->size());
    for (const std::string& entry : *entries) {
      if (!entry.starts_with('/')) continue;
      auto known = taken.find(entry);
      if (known == taken.end()) {
        known = taken.emplace(entry, reachedClosed(fileSystem, entry, trustedOwner, judged)).first;
      }
      if (known->second) roots.push_back(walked(entry));
    }
  }
  return out;
}

std::optional<std::string> homeLibrary(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                       const std::string& homeDirectory, std::uint32_t user,
                                       std::uint32_t trustedOwner) {
  const auto resolved = fileSystem->realPath(homeDirectory);
  if (!resolved) return std::nullopt;
  // The number of folders above the home, counting "/". For "/Users/someone" it is 2: "/" and
  // "/Users" are judged at depth 0 and 1 and must be closed, and the third call, at depth 2,
  // judges the home by its owner alone.
  const std::size_t homeDepth = PathComponents::pieces(*resolved).size();
  std::size_t depth = 0;
  const auto home = DirectoryHandle::openPath(fileSystem, *resolved, [&](const FileStatus& status) {
    if (depth++ < homeDepth) return closed(status, trustedOwner);
    return status.owner == user || status.owner == trustedOwner;
  });
  if (!home) return std::nullopt;
  const auto library = (*home)->openFolder("Library");
  if (!library) return std::nullopt;
  const auto status = (*library)->status();
  // Stricter than the test on the home: a Library that belongs to the trusted owner and not to the
  // user is refused.
  if (!status || !S_ISDIR(status->mode) || status->owner != user) return std::nullopt;
  // A home of "/" is handled apart, since appending to it would give "//Library".
  return walked(*resolved) == "/" ? std::string("/Library") : walked(*resolved) + "/Library";
}

std::optional<FileIdentity> trustedProgram(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                           const std::string& path, std::uint32_t trustedOwner) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  if (pieces.empty()) return std::nullopt;
  std::string parent;
  // Joins all pieces but the last: "/a/b/tool" gives "/a/b", while "/tool" leaves parent empty and
  // "/" is opened instead.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    parent += '/';
    parent += pieces[i];
  }
  const auto folder =
      DirectoryHandle::openPath(fileSystem, parent.empty() ? "/" : parent,
                                [trustedOwner](const FileStatus& status) { return closed(status, trustedOwner); });
  if (!folder) return std::nullopt;
  const auto status = (*folder)->statEntry(std::string(pieces.back()));
  if (!status || !S_ISREG(status->mode) || !closed(*status, trustedOwner)) return std::nullopt;
  // Device and inode identify the file itself, so a later comparison holds whatever path or link
  // led to it.
  return FileIdentity{status->device, status->inode};
}

}  // namespace vantle::PolicyRoots
