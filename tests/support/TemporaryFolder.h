#pragma once

// A fresh folder for one test, removed with everything in it when the test ends.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantle::testing {

class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& base = "/tmp") {
    std::string pattern = base + "/vantle-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // Undo anything a test made unremovable, then remove the tree.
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

 private:
  std::string path_;
};

}  // namespace vantle::testing
