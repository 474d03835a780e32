#include "privileged/files/DirectoryHandle.h"

#include <sys/stat.h>

#include "platform/text/Text.h"
#include "privileged/policy/PathComponents.h"

namespace vantle {

using platform::PosixResult;
namespace Posix = platform::Posix;

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openPath(std::string_view path) {
  auto current = Posix::openSearchOnly("/");
  if (!current) return std::unexpected(current.error());
  for (const std::string& component : PathComponents::components(path)) {
    // The previous descriptor closes as it is replaced, whatever the outcome.
    auto next = Posix::openSearchOnly(current->borrow(), component, Posix::Follow::no);
    if (!next) return std::unexpected(next.error());
    *current = std::move(*next);
  }
  return std::make_shared<const DirectoryHandle>(std::string(path), std::move(*current));
}

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openResolvedPath(std::string_view path) {
  auto resolved = Posix::realPath(std::string(path));
  if (!resolved) return std::unexpected(resolved.error());
  return openPath(*resolved);
}

bool DirectoryHandle::isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

DirectoryHandle::Pointer DirectoryHandle::openFolder(const std::string& name) const {
  if (!isEntryName(name)) return nullptr;
  auto fd = Posix::openSearchOnly(descriptor(), name, Posix::Follow::no);
  if (!fd) return nullptr;
  return std::make_shared<const DirectoryHandle>(childPath(name), std::move(*fd));
}

DirectoryHandle::Pointer DirectoryHandle::openOrMakeOwnedFolder(const std::string& name,
                                                                std::optional<std::uint16_t> mode,
                                                                std::uint32_t owner) const {
  if (!isEntryName(name)) return nullptr;
  Pointer folder;
  if (mode && Posix::makeFolderAt(descriptor(), name, 0700)) {
    folder = openFolder(name);
    if (folder) {
      // Results ignored on purpose: the owner check below decides.
      (void)Posix::changeOwnerOfPathFd(folder->descriptor(), owner, static_cast<gid_t>(-1));
      (void)Posix::changeModeOfPathFd(folder->descriptor(), *mode);
    }
  }
  if (!folder) folder = openFolder(name);
  if (!folder) return nullptr;

  auto status = Posix::statFd(folder->descriptor());
  if (!status || (status->mode & S_IFMT) != S_IFDIR || status->owner != owner) return nullptr;
  return folder;
}

std::optional<Posix::Status> DirectoryHandle::statEntry(const std::string& name) const {
  if (!isEntryName(name)) return std::nullopt;
  auto status = Posix::statAt(descriptor(), name, Posix::Follow::no);
  if (!status) return std::nullopt;
  return *status;
}

std::optional<std::string> DirectoryHandle::currentPath() const {
  auto raw = Posix::currentPath(descriptor());
  if (!raw) return std::nullopt;
  return platform::Text::decodeUtf8(*raw);
}

std::string DirectoryHandle::childPath(std::string_view name) const {
  std::string out = path_ == "/" ? std::string() : path_;
  out += '/';
  out += name;
  return out;
}

}  // namespace vantle
