#include "privileged/protected/ClosedChain.h"

#include <sys/stat.h>

#include "platform/text/PathText.h"
#include "platform/text/Text.h"
#include "privileged/base/PathComponents.h"

namespace vantle::ClosedChain {
namespace {

using platform::FileStatus;
using platform::Follow;
using Owners = std::set<std::uint32_t>;

bool trusted(std::uint32_t owner, std::uint32_t mode, const Owners& owners) {
  if (!owners.contains(owner)) return false;
  return S_ISLNK(mode) || (mode & (S_IWGRP | S_IWOTH)) == 0;
}
bool trusted(const FileStatus& status, const Owners& owners) { return trusted(status.owner, status.mode, owners); }

// The path as written: every component looked at itself (lstat), a link on the way
// followed to go on, as the lookup of the whole path would.
bool writtenChainIsClosed(platform::FileSystem& fs, const std::string& path, const Owners& owners) {
  auto current = fs.openFolderAt(platform::workingFolder(), "/", Follow::yes);
  if (!current) return false;
  if (auto root = fs.status(current->borrow()); !root || !trusted(*root, owners)) return false;
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string name(pieces[i]);
    if (!DirectoryHandle::checkEntryName(name)) return false;
    auto status = fs.statusAt(current->borrow(), name, Follow::no);
    if (!status || !trusted(*status, owners)) return false;
    if (i + 1 == pieces.size()) break;
    auto next = fs.openFolderAt(current->borrow(), name, Follow::yes);
    if (!next) return false;
    *current = std::move(*next);
  }
  return true;
}

struct Resolved {
  std::string path;
  std::vector<std::string> components;
};

std::optional<Resolved> resolvedIfWrittenChainCloses(platform::FileSystem& fs, const std::string& item,
                                                     const Owners& owners) {
  if (owners.empty()) return std::nullopt;
  const std::string written = platform::PathText::standardizedFileURLPath(item);
  auto resolved = fs.realPath(written);
  if (!resolved || !platform::Text::isValidUtf8(*resolved)) return std::nullopt;
  // Where nothing on the way is a link, the walk of the resolved path below checks the
  // same items, and refuses a link that appears meanwhile.
  if (*resolved != written && !writtenChainIsClosed(fs, written, owners)) return std::nullopt;
  return Resolved{*resolved, PathComponents::components(*resolved)};
}

// The resolved item, named in folders opened without following anything, each judged
// as it is opened.
OpenItem::Pointer closedItem(std::shared_ptr<platform::FileSystem> fileSystem, const Resolved& resolved,
                             const Owners& owners) {
  const auto check = [&owners](const FileStatus& status) { return trusted(status, owners); };
  if (resolved.components.empty()) return nullptr;
  auto folder = DirectoryHandle::openPath(std::move(fileSystem), PathComponents::parentPath(resolved.components), check);
  if (!folder) return nullptr;
  auto item = OpenItem::inFolder(std::move(*folder), resolved.components.back());
  if (!item || !trusted(*(*item)->owner(), *(*item)->mode(), owners)) return nullptr;
  return *item;
}

}  // namespace

OpenItem::Pointer openClosed(std::shared_ptr<platform::FileSystem> fileSystem, const std::string& item,
                             const Owners& owners) {
  auto resolved = resolvedIfWrittenChainCloses(*fileSystem, item, owners);
  if (!resolved) return nullptr;
  return closedItem(std::move(fileSystem), *resolved, owners);
}

bool isClosed(std::shared_ptr<platform::FileSystem> fileSystem, const std::string& item, const Owners& owners) {
  auto resolved = resolvedIfWrittenChainCloses(*fileSystem, item, owners);
  if (!resolved) return false;
  if (!resolved->components.empty()) return closedItem(std::move(fileSystem), *resolved, owners) != nullptr;
  return DirectoryHandle::openPath(std::move(fileSystem), "/", [&owners](const FileStatus& status) {
           return trusted(status, owners);
         }).has_value();
}

}  // namespace vantle::ClosedChain
