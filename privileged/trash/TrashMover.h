#pragma once

// Moving accepted items into an account's Trash, never deleting or copying anything:
// every move is an exclusive rename (renameat2 RENAME_NOREPLACE) between open folders of
// one volume. An item is written to the ledger first, then renamed into the helper's
// staging folder under a name of its own, checked there to be the very item that was
// accepted, and renamed into the Trash under the first free name; when that fails it is
// renamed back to its folder, and when that fails too it stays in the staging folder,
// kept by the helper with its ledger entry, until the next retry moves it to the Trash.
// So at any moment each item is in its folder, in the staging folder or in the Trash,
// and never in two.
//
// The staging folder is the folder Staging in the ledger's data folder (DataFolder): a
// private folder of the data folder's owner, made with 0o700.
//
// Threads: moveThroughStaging takes the data folder's lock itself, for its work in the
// staging folder and the settling of its ledger entries; the functions that take a DataFolder::Held need it held by their
// caller. The other functions touch no shared state. Nothing here logs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/ItemIdentity.h"
#include "privileged/files/OpenItem.h"
#include "privileged/trash/DataFolder.h"
#include "privileged/trash/HelperLedger.h"

namespace vantle::TrashMover {

// ---- Presence ---------------------------------------------------------------------------

// An entry of the item's name with the item's identity.
struct There {
  ItemIdentity identity;
  friend bool operator==(const There&, const There&) = default;
};
// The status call on the name failed (normally ENOENT).
struct Gone {
  platform::PosixError error;
  friend bool operator==(const Gone&, const Gone&) = default;
};
// An entry of that name that is not the item (or the item had no identity).
struct Another {
  friend bool operator==(const Another&, const Another&) = default;
};
using Presence = std::variant<There, Gone, Another>;

// Whether the item is still where it was: one status call on its name in its folder,
// not following a link.
[[nodiscard]] Presence presenceOf(const OpenItem& item);

// ---- Why an item was not moved ------------------------------------------------------------

// A system call failed.
struct Failed {
  platform::PosixError error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The path policy refused it; the rejection's sentence.
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// The item was replaced, or what arrived in the staging folder was not the item.
struct NotTheItem {
  friend bool operator==(const NotTheItem&, const NotTheItem&) = default;
};
// It could go neither on nor back, and stays in the staging folder.
struct LeftInStaging {
  friend bool operator==(const LeftInStaging&, const LeftInStaging&) = default;
};
using StagedFailure = std::variant<Failed, Refused, NotTheItem, LeftInStaging>;

// The sentence the user is shown for the item.
[[nodiscard]] std::string message(const StagedFailure& failure);

// ---- Names ----------------------------------------------------------------------------

// The names tried when an item enters a folder: its name, then " 2" to " 10" and, when
// the inode is known, " <inode>" put before its extension (Example.app, Example 2.app,
// ..., Example 1234567.app; Notes, Notes 2). A candidate of 256 bytes or more loses whole
// characters from the end of the part before the extension until it fits.
[[nodiscard]] std::vector<std::string> candidateNames(std::string_view name, std::optional<std::uint64_t> inode);

// "<user>.<UUID>.<item name>", cut at its end by whole characters to under 256 bytes.
[[nodiscard]] std::string stagedName(std::uint32_t user, std::string_view uuid, std::string_view itemName);
// The same with a fresh random UUID.
[[nodiscard]] std::string stagedName(std::uint32_t user, std::string_view itemName);

// The account and the (possibly cut) item name a staged name was built from; none for a
// name that is not three pieces around its first two full stops or whose first piece is
// not an unsigned 32-bit decimal number.
struct StagedNameParts {
  std::uint32_t user = 0;
  std::string itemName;
  friend bool operator==(const StagedNameParts&, const StagedNameParts&) = default;
};
[[nodiscard]] std::optional<StagedNameParts> readStagedName(std::string_view name);

// ---- Renames --------------------------------------------------------------------------

// The item renamed into the target folder under the new name; an existing entry of that
// name is never replaced (EEXIST).
[[nodiscard]] platform::PosixResult<void> exclusiveRename(const OpenItem& item, const std::string& newName,
                                                          const DirectoryHandle& target);

// The entry renamed from one folder into another under the first candidate that is free
// there, giving the name it got. Stops at the first error but EEXIST; EEXIST when every
// candidate is taken.
[[nodiscard]] platform::PosixResult<std::string> renameToFirstFree(const std::string& name,
                                                                   const DirectoryHandle& from,
                                                                   const DirectoryHandle& to,
                                                                   std::span<const std::string> candidates);

// ---- The staging step ---------------------------------------------------------------------

// The rename into the staging folder, as exclusiveRename does it; tests hand in others.
using StagingRename = std::function<platform::PosixResult<void>(const OpenItem& item, const std::string& newName,
                                                                const DirectoryHandle& target)>;
// Judges what arrived in the staging folder, once it is known to be the item: a failure
// sends it back.
using StagedRecheck = std::function<std::optional<StagedFailure>(const platform::FileStatus& staged)>;

// One item on its way through the staging folder.
struct StagedMove {
  const OpenItem& item;                 // as it was judged, in the folder it leaves
  std::uint32_t user;                   // whose staged name it gets
  const DirectoryHandle& staging;       // the open staging folder
  const DirectoryHandle& target;        // where it goes
  std::span<const std::string> names;   // the names it may take there, in order
  const StagingRename& stagingRename;
  const StagedRecheck& recheck;         // none: nothing beyond its identity is judged
};

// The one staging step of every staged move: the item must still be there (its
// presence); it is renamed into the staging folder under a staged name of its own; what
// arrived must have its identity, and pass the recheck; then it is renamed into the
// target under the first free of its names. On any failure after the first rename it
// goes back to its folder under the first free candidate of its name; when that fails
// too and what stays may be the item, it is kept in the staging folder (LeftInStaging).
// Gives the name it got in the target. With the data folder's lock held (the staging folder
// is opened only under it).
[[nodiscard]] std::expected<std::string, StagedFailure> throughStaging(const StagedMove& move);

// ---- The staging folder -------------------------------------------------------------------

// Whether anything lies in the data folder's staging folder: false when it is empty,
// ENOENT when there is no staging folder (or no data folder), any other error when it
// cannot be opened, checked or listed whole.
[[nodiscard]] platform::PosixResult<bool> holdsKeptItems(const DataFolder::Held& held);

// ---- Moving ---------------------------------------------------------------------------

// One accepted item: the path as the client sent it, and the item the policy opened.
struct Item {
  std::string clientPath;
  OpenItem::Pointer item;
};

// Client path to the item's path in the Trash, and client path to the sentence of why
// it was not moved.
struct Outcome {
  std::map<std::string, std::string> moved;
  std::map<std::string, std::string> left;
};

// Moves the items into the Trash through the staging folder of the ledger's data folder,
// checking the deadline (a steady-clock instant) before each item, never in the middle of
// one. Nothing when the moves could not be recorded or the staging folder cannot be used
// (nothing moved, and the entries written are forgotten again); otherwise every client
// path is in exactly one of the two maps. An item named twice is moved once, both paths
// answered alike.
[[nodiscard]] std::optional<Outcome> moveThroughStaging(std::span<const Item> items, const DirectoryHandle& trash,
                                                        HelperLedger& ledger, std::uint32_t user,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                                        const StagingRename& stagingRename);

// ---- Kept items -----------------------------------------------------------------------

// The account database's home folder of a user id, none when there is no such account.
using HomeDirectoryLookup = std::function<std::optional<std::string>(std::uint32_t user)>;
// The account's Trash, made when missing, from the home folder and the system volume: what
// the path policy's trashFolder(user, create: true) gives for a policy of that home folder,
// that disk and the trusted owner root.
using TrashLookup = std::function<std::optional<DirectoryHandle::Pointer>(
    const std::string& homeDirectory, const std::string& disk, std::uint32_t user)>;

// The account Trash as the path policy's trashFolder(user, create: true) opens it, for the
// standard policy of that home folder and disk (trusted owner root).
[[nodiscard]] TrashLookup accountTrash(std::shared_ptr<platform::FileSystem> fileSystem);

// Moves every kept item in the staging folder into the Trash of the account its staged
// name names, under the first free candidate of its name; an item that cannot go stays
// for the next retry. Each account's home folder and Trash are looked up once. Names that
// are not staged names, and accounts without a home folder or Trash, are left untouched;
// nothing is ever put back to its folder from here. Does nothing unless the data folder
// and the staging folder are both private folders of the data folder's owner.
void retryKeptItems(const DataFolder::Held& held, const HomeDirectoryLookup& homeDirectoryOf, const std::string& disk,
                    const TrashLookup& trashOf);

// The start-up sweep: retryKeptItems once, with the data folder's lock taken for it.
void sweepAtStartUp(const DataFolder& folder, const HomeDirectoryLookup& homeDirectoryOf, const std::string& disk,
                    const TrashLookup& trashOf);

// ---- Handing the data folder over -----------------------------------------------------------

// Gives the data folder and its direct entries to the account and moves it into the
// Trash under the first free candidate of its name (kept items are retried first). Its
// new path; none when there is no data folder; EPERM when it is not a private folder of
// its owner; EBUSY while the staging folder still holds an item after the retry (or the
// error of looking into it). On failure the folder stays where it was, its owners as
// they were.
[[nodiscard]] platform::PosixResult<std::optional<std::string>> moveDataFolderToTrash(
    const DataFolder::Held& held, const HomeDirectoryLookup& homeDirectoryOf, const std::string& disk,
    const TrashLookup& trashOf, const DirectoryHandle& trash, std::uint32_t user);

}  // namespace vantle::TrashMover
