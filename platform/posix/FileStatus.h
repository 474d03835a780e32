#pragma once

// The values file-system calls give back: what a status call says about an item, a
// folder's listing, a whole small file. Plain data, shared by the system calls and the
// file-system interface.

#include <cstdint>
#include <string>
#include <vector>

namespace vantle::platform {

// What one status call says about an item.
struct FileStatus {
  std::int64_t device = 0;  // st_dev as the kernel packs it
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // file type and permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  // Creation time; both 0 where the file system keeps none, the same on every call.
  std::int64_t birthSeconds = 0;
  std::uint32_t birthNanoseconds = 0;
  std::int64_t modifiedSeconds = 0;
  bool immutable = false;   // chattr +i
  bool appendOnly = false;  // chattr +a
};

// Whether a call goes through a final symbolic link.
enum class Follow : bool { no, yes };

// One name in a folder, with d_type where the file system gives it.
struct FolderEntry {
  std::string name;
  unsigned char type = 0;  // DT_* value, DT_UNKNOWN where the file system gives none
};

// A folder read to its end, or found to hold more entries than the limit.
enum class ListOutcome { complete, tooMany };
struct FolderListing {
  ListOutcome outcome = ListOutcome::complete;
  std::vector<FolderEntry> entries;  // "." and ".." left out; empty unless complete
};

// A regular file read whole, with the status of the descriptor it was read through.
struct WholeFile {
  std::vector<std::uint8_t> bytes;
  FileStatus status;
};

// An entry's name as the file system stores it, with its device and inode from the same
// status call (a link not followed).
struct StoredName {
  std::string name;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
};

// How much of a file a flush makes durable: its data and size, or everything including
// its other metadata.
enum class FlushForm { data, full };

}  // namespace vantle::platform
