/*
 * Feeds made-up mount tables to the filter that picks the volumes a user can browse, and checks
 * which paths remain, in what order, and whether they are read-only. No real mount table is read,
 * so the results are the same on any machine.
 */
#include "link/MountedVolumes.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// The tests vary the mount point, the type and the options; root and source are the same
// throughout. Without options given, the mount is writable.
platform::Mount mount(std::string point, std::string type, std::string options = "rw,relatime") {
  platform::Mount m;
  m.mountPoint = std::move(point);
  m.fileSystemType = std::move(type);
  m.options = std::move(options);
  m.root = "/";
  m.source = "/dev/sdz";
  return m;
}

TEST(MountedVolumesTest, OnlyBrowsableVolumesAreListedWithTheirWritability) {
  // /run is left out while a stick mounted below /run/media stays, so a system tree is not simply
  // cut off whole. Both mounts with a component that begins with a dot are left out.
  const std::vector<platform::Mount> mounts{
      mount("/", "ext4"),
      mount("/proc", "proc"),
      mount("/sys/fs/cgroup", "cgroup2"),
      mount("/dev/shm", "tmpfs"),
      mount("/run", "tmpfs"),
      mount("/run/media/ann/Stick", "vfat"),
      mount("/Volumes/Installer", "iso9660", "ro,relatime"),
      mount("/Volumes/Backup Disk", "ext4"),
      mount("/Volumes/.timemachine", "apfs"),
      mount("/home/ann/.cache/doc", "fuse.portal"),
      mount("/boot/efi", "vfat"),
      mount("/var/lib/docker/overlay2/x/merged", "overlay"),
      mount("/srv/nfs", "nfs4"),
  };
  const std::vector<OpenRequest::Volume> volumes = MountedVolumes::visible(mounts);
  std::vector<std::pair<std::string, bool>> seen;
  for (const OpenRequest::Volume& v : volumes) {
    EXPECT_TRUE(v.url.hasDirectoryPath()) << v.url.string();
    seen.emplace_back(v.url.path(), v.isReadOnly);
  }
  // The volumes keep the order of the mount table.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"/", false},
                      {"/run/media/ann/Stick", false},
                      {"/Volumes/Installer", true},
                      {"/Volumes/Backup Disk", false},
                      {"/srv/nfs", false},
                  }));
}

TEST(MountedVolumesTest, TheMountOnTopDecides) {
  // A read-only image mounted over a writable disk hides it, and the other way round.
  const std::vector<platform::Mount> mounts{
      mount("/Volumes/A", "ext4"),
      mount("/Volumes/B", "ext4", "ro"),
      mount("/Volumes/A", "iso9660", "ro"),
      mount("/Volumes/B", "ext4"),
  };
  const std::vector<OpenRequest::Volume> volumes = MountedVolumes::visible(mounts);
  // Four mounts on two points give two volumes. The later entry for a point decides: A ends
  // read-only and B writable.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].url.path(), "/Volumes/A");
  EXPECT_TRUE(volumes[0].isReadOnly);
  EXPECT_EQ(volumes[1].url.path(), "/Volumes/B");
  EXPECT_FALSE(volumes[1].isReadOnly);
}

TEST(MountedVolumesTest, SystemTreesAreMatchedByWholeComponents) {
  // A plain prefix comparison would drop /devices because of /dev and /boots because of /boot. The
  // dot in /a.b stands inside the name, so that path stays too.
  const std::vector<platform::Mount> mounts{mount("/devices", "ext4"), mount("/boots", "ext4"),
                                            mount("/dev", "ext4"), mount("/a.b/c", "ext4")};
  std::vector<std::string> paths;
  for (const OpenRequest::Volume& v : MountedVolumes::visible(mounts)) paths.push_back(v.url.path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/devices", "/boots", "/a.b/c"}));
}

}  // namespace
}  // namespace vantle
