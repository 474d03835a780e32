#include "privileged/policy/PolicyRoots.h"

#include <sys/stat.h>

#include "privileged/base/PathComponents.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::PolicyRoots {
namespace {

using platform::FileStatus;

// Nobody but the trusted owner could have changed it.
bool closed(const FileStatus& status, std::uint32_t trustedOwner) {
  return status.owner == trustedOwner && (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path as it was walked: the components that were opened, nothing else.
std::string walked(std::string_view path) {
  std::string out;
  for (const std::string_view piece : PathComponents::pieces(path)) {
    out += '/';
    out += piece;
  }
  return out.empty() ? "/" : out;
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
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (auto root = machineRoot(fileSystem, entry, trustedOwner)) out.push_back(std::move(*root));
  }
  return out;
}

std::optional<std::string> homeLibrary(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                       const std::string& homeDirectory, std::uint32_t user,
                                       std::uint32_t trustedOwner) {
  const auto resolved = fileSystem->realPath(homeDirectory);
  if (!resolved) return std::nullopt;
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
  if (!status || !S_ISDIR(status->mode) || status->owner != user) return std::nullopt;
  return walked(*resolved) == "/" ? std::string("/Library") : walked(*resolved) + "/Library";
}

std::optional<FileIdentity> trustedProgram(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                           const std::string& path, std::uint32_t trustedOwner) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  if (pieces.empty()) return std::nullopt;
  std::string parent;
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
  return FileIdentity{status->device, status->inode};
}

}  // namespace vantle::PolicyRoots
