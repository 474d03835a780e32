#pragma once

// The texts realpath is asked about, and the check that an answer is the C library's.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/Posix.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::testing {

// The C library's realpath of a text on this thread: the answer the kernel's name must equal.
inline platform::PosixResult<std::string> libraryRealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(platform::PosixError::fromErrno());
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// A folder of the places realpath is asked about: links on the way and at the end, dots,
// doubled slashes, what is missing or dangling, names no text form would keep, and a chain
// of folders whose full name is longer than PATH_MAX. Returns the texts to ask about.
inline std::vector<std::string> realPathCases(const TemporaryFolder& folder) {
  folder.writeFile("dir/file", "x");
  folder.makeLink("linkdir", "dir");
  folder.makeLink("linkfile", folder / "dir/file");
  folder.makeLink("relative", "linkdir/../dir/./file");
  folder.makeLink("dangling", "missing");
  folder.makeLink("loop", "loop");
  folder.makeLink("chained", "linkfile");
  folder.writeFile("dir/new\nline", "x");
  folder.writeFile("dir/\xff\xfe bytes", "x");
  folder.makeFolder("closed/inside", 0755);
  folder.writeFile("closed/inside/file", "x");
  ::chmod((folder / "closed").c_str(), 0700);
  // Folders of 200-byte names made name by name, 22 deep: the text of the deepest is past
  // PATH_MAX. A link halfway leads down there; one text comes back up from it.
  const std::string step(200, 'd');
  auto fd = platform::Posix::openSearchOnly(folder.path());
  std::string halfway = folder.path();
  std::string below;
  for (int depth = 1; depth <= 22; ++depth) {
    (void)platform::Posix::makeFolderAt(fd->borrow(), step, 0755);
    fd = platform::Posix::openAt(fd->borrow(), step, O_PATH | O_DIRECTORY);
    if (depth <= 10) halfway += "/" + step;
    if (depth > 10) below += (below.empty() ? "" : "/") + step;
  }
  folder.makeLink(halfway.substr(folder.path().size() + 1) + "/down", below);
  std::string back = halfway + "/down";
  for (int up = 0; up < 12; ++up) back += "/..";
  const std::string f = folder.path();
  return {f,
          f + "/dir/file",
          f + "/linkdir/file",
          f + "/linkfile",
          f + "/relative",
          f + "/chained",
          f + "/linkdir/..",
          f + "/dir/./../dir/file",
          f + "//dir//file",
          f + "/dir/",
          f + "/dir/file/",
          f + "/dir/file/.",
          f + "/dir/file/..",
          f + "/linkfile/",
          f + "/missing",
          f + "/missing/..",
          f + "/dir/missing/file",
          f + "/dangling",
          f + "/dangling/",
          f + "/loop",
          f + "/dir/new\nline",
          f + "/dir/\xff\xfe bytes",
          f + std::string("/dir/file\0/missing", 18),
          f + "/closed/inside/file",
          f + "/closed/missing/deeper",
          f + "/closed",
          halfway,
          halfway + "/down",
          back,
          f + "/" + std::string(PATH_MAX, '/') + "dir",
          "",
          ".",
          "dir-that-is-not-here",
          "/",
          "/proc/self",
          "/proc/self/fd"};
}

inline void expectTheLibrarysAnswers(
    const std::vector<std::string>& paths,
    const std::function<platform::PosixResult<std::string>(const std::string&)>& realPath) {
  for (const std::string& path : paths) {
    const auto expected = libraryRealPath(path);
    const auto answered = realPath(path);
    const std::string shown = path.size() > 300 ? path.substr(0, 120) + "..." + path.substr(path.size() - 120) : path;
    EXPECT_EQ(answered.has_value(), expected.has_value()) << shown;
    if (answered.has_value() != expected.has_value()) continue;
    if (expected) {
      EXPECT_EQ(*answered, *expected) << shown;
    } else {
      EXPECT_EQ(answered.error().code(), expected.error().code()) << shown;
    }
  }
}

}  // namespace vantle::testing
