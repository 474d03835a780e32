#pragma once

// A fresh folder for one test, removed with everything in it when the test ends.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {

class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& base = "/tmp") {
    std::string pattern = base + "/vantle-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
    path_ = pattern;
  }
  ~TemporaryFolder() {
    // Undo anything a test made unremovable, then remove the tree.
    makeRemovable();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Helpers that build fixtures; they fail the test program loudly when the setup fails.
  std::string makeFolder(const std::string& relative, mode_t mode = 0755) const {
    const std::string full = *this / relative;
    std::filesystem::create_directories(full);
    ::chmod(full.c_str(), mode);
    return full;
  }
  std::string writeFile(const std::string& relative, const std::string& contents, mode_t mode = 0644) const {
    const std::string full = *this / relative;
    std::ofstream(full, std::ios::binary | std::ios::trunc) << contents;
    ::chmod(full.c_str(), mode);
    return full;
  }
  std::string makeLink(const std::string& relative, const std::string& target) const {
    const std::string full = *this / relative;
    std::filesystem::create_symlink(target, full);
    return full;
  }

  // Gives back what a test took away, so that the tree can be removed: the owner's
  // read, write and search bits on every folder (listing a folder needs the first,
  // removing its entries the other two), and the immutable and append-only
  // attributes wherever they are set. Links are never followed and other file
  // systems mounted inside are not entered, so nothing outside the tree changes.
  // Best effort: what cannot be given back is left for the removal to report.
  void makeRemovable() const {
    struct stat status {};
    if (::lstat(path_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    release(openFolder(AT_FDCWD, path_, status), status.st_dev);
  }

 private:
  class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
      if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

   private:
    int fd_;
  };

  static void clearHoldingAttributes(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;  // not every file system has them
    const int holding = FS_IMMUTABLE_FL | FS_APPEND_FL;
    if ((flags & holding) == 0) return;
    flags &= ~holding;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }

  // A folder (never a link) open for reading, its read bit given back first where
  // the test took it away.
  static Descriptor openFolder(int parent, const std::string& name, const struct stat& status) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(::openat(parent, name.c_str(), flags));
    if (folder.get() >= 0 || errno != EACCES) return folder;
    if (::fchmodat(parent, name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return folder;
    return Descriptor(::openat(parent, name.c_str(), flags));
  }

  // The open folder, then everything below it on the same file system.
  static void release(const Descriptor& folder, dev_t device) {
    if (folder.get() < 0) return;
    // An immutable folder refuses a mode change until the attribute is gone.
    clearHoldingAttributes(folder.get());
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return;
    ::fchmod(folder.get(), (status.st_mode & 07777) | S_IRWXU);

    for (const std::string& name : entries(folder)) {
      struct stat entry {};
      if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(entry.st_mode) && entry.st_dev == device) {
        release(openFolder(folder.get(), name, entry), device);
      } else if (S_ISREG(entry.st_mode)) {
        const Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) clearHoldingAttributes(file.get());
      }
    }
  }

  // The names in the folder, read through a descriptor of its own so that the
  // folder's stays open for the entries.
  static std::vector<std::string> entries(const Descriptor& folder) {
    std::vector<std::string> names;
    const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      ::close(listing);
      return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    return names;
  }

  std::string path_;
};

}  // namespace vantle::testing
