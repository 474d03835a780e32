/*
 * Reduces the mount table to browsable volumes in one pass. An entry is dropped when a later one
 * covers it, when its type is virtual or when its path is hidden; what remains becomes a file URL
 * with its read-only flag. Nothing is kept between calls.
 */
#include "link/MountedVolumes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text/PathText.h"

namespace vantle::MountedVolumes {
namespace {

// Matches the whole type name, so fuse.portal is left out while another fuse type, such as
// fuse.sshfs, stays.
bool isVirtual(std::string_view fileSystemType) {
  static constexpr std::array<std::string_view, 26> types{
      "autofs",    "binfmt_misc", "bpf",     "cgroup",   "cgroup2",   "configfs", "debugfs",
      "devpts",    "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs", "mqueue",   "nsfs",
      "overlay",   "proc",        "pstore",   "ramfs",   "rpc_pipefs", "securityfs", "selinuxfs",
      "sysfs",     "tmpfs",       "tracefs",  "fuse.gvfsd-fuse", "fuse.portal"};
  return std::ranges::find(types, fileSystemType) != types.end();
}

bool isHidden(std::string_view mountPoint) {
  static constexpr std::array<std::string_view, 5> systemTrees{"/proc", "/sys", "/dev", "/boot", "/efi"};
  for (std::string_view tree : systemTrees) {
    if (platform::PathText::isInside(mountPoint, tree)) return true;
  }
  // Looks at the character after each slash: /run/.x/disk is hidden by its second component,
  // /media/a.b is not, and for / the size test prevents a read past the end.
  for (std::size_t slash = mountPoint.find('/'); slash != std::string_view::npos;
       slash = mountPoint.find('/', slash + 1)) {
    if (slash + 1 < mountPoint.size() && mountPoint[slash + 1] == '.') return true;
  }
  return false;
}

}  // namespace

std::vector<OpenRequest::Volume> visible(std::span<const platform::Mount> mounts) {
  std::vector<OpenRequest::Volume> volumes;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const platform::Mount& mount = mounts[i];
    // A later mount at the same point covers this one.
    const bool covered = std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                                     [&](const platform::Mount& later) { return later.mountPoint == mount.mountPoint; });
    // Covering is judged against unfiltered entries: ext4 at /mnt followed by tmpfs at /mnt yields
    // no volume there.
    if (covered || isVirtual(mount.fileSystemType) || isHidden(mount.mountPoint)) continue;
    std::optional<Url> url = Url::fileURL(mount.mountPoint, true);
    if (!url) continue;
    volumes.push_back({std::move(*url), mount.readOnly()});
  }
  return volumes;
}

}  // namespace vantle::MountedVolumes
