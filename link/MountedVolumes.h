#pragma once

// Which entries of the mount table are volumes a user would browse: the stand-in
// for the file manager's list of mounted volumes without the hidden ones. Pure.

#include <span>
#include <vector>

#include "link/OpenRequest.h"
#include "platform/posix/MountInfo.h"

namespace vantle::MountedVolumes {

// One volume per mount point, as the last mount there (the one on top) says,
// in the table's order. Left out: virtual file systems (proc, sysfs, tmpfs,
// cgroup, overlay and the like), mount points with a hidden component (".name"),
// and those inside the system's own trees (/proc, /sys, /dev, /boot, /efi).
[[nodiscard]] std::vector<OpenRequest::Volume> visible(std::span<const platform::Mount> mounts);

}  // namespace vantle::MountedVolumes
