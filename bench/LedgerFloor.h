#pragma once

// What the ledger's benchmarks share: a full ledger's entries, shaped like real ones, and
// the floor under a request's ledger work, a durable rewrite of the file through the
// ledger's own calls without decoding or encoding.

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/DriveFlush.h"
#include "privileged/trash/DataFolder.h"
#include "privileged/trash/HelperLedger.h"

namespace vantle::bench {

// Long paths, distinct inodes (from firstInode on) and birth times, one device.
inline std::vector<HelperLedger::Entry> fullLedger(std::int64_t count, std::uint64_t firstInode,
                                                   const std::optional<std::string>& volume, std::uint32_t user) {
  std::vector<HelperLedger::Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    entries.push_back(HelperLedger::Entry{
        "/Users/ann/Library/Application Support/Example " + std::to_string(i) + "/Cache.db",
        ItemIdentity{16777220, firstInode + static_cast<std::uint64_t>(i), 1736407815123456789 + i}, volume, user,
        platform::PropertyListDate{758100615.0 + static_cast<double>(i)}});
  }
  return entries;
}

// The ledger file read whole and written back in its folder through the same calls: ended
// as record ends (durable: the file and the folder flushed) or as forget does (only the
// flush before the rename). The read goes into memory, which keeps the bytes afterwards.
inline bool rewriteLedger(platform::FileSystem& fs, const DirectoryHandle& folder, bool durable,
                          std::vector<std::uint8_t>& memory) {
  const auto descriptor = folder.descriptor();
  auto whole = fs.readWhole(descriptor, DataFolder::ledgerName, HelperLedger::maximumFileSize, platform::Follow::no,
                            std::move(memory));
  auto fd = fs.openAt(descriptor, "moved.plist.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!whole || !fd || !fs.writeAll(fd->borrow(), std::as_bytes(std::span(whole->bytes))) ||
      !fs.changeMode(fd->borrow(), 0600) || !DriveFlush::flushDescriptor(fs, fd->borrow()) ||
      !fs.renameReplacing(descriptor, "moved.plist.new", descriptor, DataFolder::ledgerName) ||
      (durable && !DriveFlush::flushFile(folder, fd->borrow()))) {
    return false;
  }
  memory = std::move(whole->bytes);
  return true;
}

}  // namespace vantle::bench
