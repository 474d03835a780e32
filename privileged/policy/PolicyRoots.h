#pragma once

// Where a policy's roots come from. A root decides what root may move for a caller, so it
// is taken only where no account but the trusted owner could have put it: a machine-wide
// root is a folder reached from "/" without following any link, through folders that
// only the trusted owner owns and may write; the caller's own Library is a real folder of
// the caller's, directly in the caller's resolved home, above which only the trusted
// owner may write. A link anywhere on the way, a folder someone else may change, or a
// Library of another owner leaves the root out, and requests there are outside every
// root. Read-only; nothing here logs; callable from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/FileSystem.h"

namespace vantle::PolicyRoots {

// The root's path, or none.
[[nodiscard]] std::optional<std::string> machineRoot(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                     const std::string& entry, std::uint32_t trustedOwner);
// machineRoot of each entry, in order, leaving out those that are none.
[[nodiscard]] std::vector<std::string> machineRoots(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                    const std::vector<std::string>& entries,
                                                    std::uint32_t trustedOwner);
// machineRoots of each list, taken together: an entry in several lists is taken once, and
// a folder on the way of several roots is opened and judged once.
[[nodiscard]] std::vector<std::vector<std::string>> machineRootLists(
    const std::shared_ptr<platform::FileSystem>& fileSystem, const std::vector<const std::vector<std::string>*>& lists,
    std::uint32_t trustedOwner);

// The Library folder of the account's home: the home resolved with realpath (the account
// record may name it through a link the administrator made), every folder above it the
// trusted owner's and closed to others, the home the account's or the trusted owner's,
// and "Library" in it a folder of the account's own, not a link. Its resolved path, or none.
[[nodiscard]] std::optional<std::string> homeLibrary(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                     const std::string& homeDirectory, std::uint32_t user,
                                                     std::uint32_t trustedOwner);

// A program file the trusted owner alone could have placed: named without following a
// link, in a folder reached as a machine-wide root is, a regular file of the trusted
// owner's that nobody else may write. Its device and inode, or none.
struct FileIdentity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
};
[[nodiscard]] std::optional<FileIdentity> trustedProgram(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                         const std::string& path, std::uint32_t trustedOwner);

}  // namespace vantle::PolicyRoots
