#include "privileged/trash/TrashMover.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>

#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"
#include "platform/text/Text.h"
#include "privileged/policy/PrivilegedPathPolicy.h"
#include "privileged/base/HelperRefusal.h"
#include "privileged/files/FolderEntries.h"
#include "privileged/files/PrivateFolder.h"

namespace vantle::TrashMover {

using platform::PosixError;
using platform::PosixResult;

namespace {

// A name the file system takes: 255 bytes at most.
constexpr std::size_t maximumNameBytes = 255;

// The sentence of an item that is no longer what was judged: the path policy's.
std::string notThereAnymore() { return std::string(PrivilegedPathPolicy::message(PrivilegedPathPolicy::Rejection::missing)); }

}  // namespace

// ---- Presence ---------------------------------------------------------------------------

Presence presenceOf(const OpenItem& item) {
  const auto status = item.parent()->statEntry(item.name());
  if (!status) return Gone{status.error()};
  const auto identity = item.identity();
  if (identity && *identity == ItemIdentity::fromStatus(*status)) return There{*identity};
  return Another{};
}

// ---- Why an item was not moved ------------------------------------------------------------

std::string message(const StagedFailure& failure) {
  if (const auto* failed = std::get_if<Failed>(&failure)) {
    // Moving across volumes would copy; the helper never does.
    if (failed->error.code() == EXDEV) return std::string(message(HelperRefusal::anotherDisk));
    return failed->error.description();
  }
  if (const auto* refused = std::get_if<Refused>(&failure)) return refused->message;
  if (std::holds_alternative<NotTheItem>(failure)) return notThereAnymore();
  return std::string(message(HelperRefusal::keptByTheHelper));
}

// ---- Names ----------------------------------------------------------------------------

std::vector<std::string> candidateNames(std::string_view name, std::optional<std::uint64_t> inode) {
  // The suffix goes where the extension begins (its full stop included), or at the end.
  const std::string base = platform::PathText::deletingPathExtension(name);
  const std::string_view extension = base.size() <= name.size() ? name.substr(base.size()) : std::string_view();
  const auto withSuffix = [&](const std::string& suffix) {
    const std::size_t kept = suffix.size() + extension.size();
    std::string candidate = base.size() + kept <= maximumNameBytes
                                ? base
                                : platform::Text::truncatedToGraphemes(base, maximumNameBytes - std::min(kept, maximumNameBytes));
    candidate += suffix;
    candidate += extension;
    return candidate;
  };
  std::vector<std::string> names;
  names.reserve(11);
  names.emplace_back(name);
  for (int number = 2; number <= 10; ++number) names.push_back(withSuffix(" " + std::to_string(number)));
  if (inode) names.push_back(withSuffix(" " + std::to_string(*inode)));
  return names;
}

std::string stagedName(std::uint32_t user, std::string_view uuid, std::string_view itemName) {
  std::string name = std::to_string(user) + "." + std::string(uuid) + "." + std::string(itemName);
  // Whole characters come off the end, so only the item's name is ever cut.
  if (name.size() > maximumNameBytes) name = platform::Text::truncatedToGraphemes(name, maximumNameBytes);
  return name;
}

std::string stagedName(std::uint32_t user, std::string_view itemName) {
  return stagedName(user, platform::Posix::randomUuid(), itemName);
}

std::optional<StagedNameParts> readStagedName(std::string_view name) {
  // Split at full stops at most twice, empty pieces dropped: the rest is the third piece.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < name.size() && pieces.size() < 2; ++at) {
    if (name[at] != '.') continue;
    if (at > start) pieces.push_back(name.substr(start, at - start));
    start = at + 1;
  }
  if (start < name.size()) pieces.push_back(name.substr(start));
  if (pieces.size() != 3) return std::nullopt;
  const std::string_view number = pieces[0];
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t user = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), user);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return StagedNameParts{user, std::string(pieces[2])};
}

// ---- Renames --------------------------------------------------------------------------

PosixResult<void> exclusiveRename(const OpenItem& item, const std::string& newName, const DirectoryHandle& target) {
  if (auto ok = DirectoryHandle::checkEntryName(newName); !ok) return ok;
  const DirectoryHandle& parent = *item.parent();
  return parent.fileSystem().renameExclusive(parent.descriptor(), item.name(), target.descriptor(), newName);
}

PosixResult<std::string> renameToFirstFree(const std::string& name, const DirectoryHandle& from,
                                           const DirectoryHandle& to, std::span<const std::string> candidates) {
  if (auto ok = DirectoryHandle::checkEntryName(name); !ok) return std::unexpected(ok.error());
  for (const auto& candidate : candidates) {
    if (auto ok = DirectoryHandle::checkEntryName(candidate); !ok) return std::unexpected(ok.error());
    const auto renamed = from.fileSystem().renameExclusive(from.descriptor(), name, to.descriptor(), candidate);
    if (renamed) return candidate;
    if (renamed.error().code() != EEXIST) return std::unexpected(renamed.error());
  }
  return std::unexpected(PosixError(EEXIST));
}

// ---- The staging step ---------------------------------------------------------------------

std::expected<std::string, StagedFailure> throughStaging(const StagedMove& move) {
  const OpenItem& item = move.item;
  const Presence presence = presenceOf(item);
  if (const auto* gone = std::get_if<Gone>(&presence)) return std::unexpected(Failed{gone->error});
  if (std::holds_alternative<Another>(presence)) return std::unexpected(NotTheItem{});
  const ItemIdentity identity = std::get<There>(presence).identity;

  const std::string staged = stagedName(move.user, item.name());
  if (auto renamed = move.stagingRename(item, staged, move.staging); !renamed) {
    return std::unexpected(Failed{renamed.error()});
  }
  // Only what has the identity judged may go on: anything could have been swapped in.
  const auto status = move.staging.statEntry(staged);
  const bool isTheItem = status && ItemIdentity::fromStatus(*status) == identity;

  StagedFailure failure = NotTheItem{};
  if (isTheItem) {
    std::optional<StagedFailure> refused;
    if (move.recheck) refused = move.recheck(*status);
    if (refused) {
      failure = std::move(*refused);
    } else {
      const auto placed = renameToFirstFree(staged, move.staging, move.target, move.names);
      if (placed) return *placed;
      failure = Failed{placed.error()};
    }
  }
  // Back where it came from, under another name if its own was taken in the meantime.
  const auto back = renameToFirstFree(staged, move.staging, *item.parent(), candidateNames(item.name(), identity.inode));
  // Unless its status showed another entry, what stays in the staging folder may be the
  // item, which must keep its entry for the sweep and put back.
  if (!back && (isTheItem || !status)) return std::unexpected(LeftInStaging{});
  return std::unexpected(failure);
}

// ---- The staging folder -------------------------------------------------------------------

PosixResult<bool> holdsKeptItems(const DataFolder::Held& held) {
  const auto staging = held.folder().openStagingFolder(held, false);
  if (!staging) return std::unexpected(staging.error());
  const auto listing = (*staging)->fileSystem().listFolder((*staging)->descriptor(), ".", 1);
  if (!listing) return std::unexpected(listing.error());
  return !listing->entries.empty() || listing->outcome != platform::ListOutcome::complete;
}

// ---- Moving ---------------------------------------------------------------------------

namespace {

// Whether two accepted items are one item: equal identities (device, inode and birth).
// Two hard links of one file are thus one item, moved once under the first path; the
// ledger, which tells items apart by the same identity, keeps one entry for it, and put
// back returns it to that first path. The other link stays where it is.
bool sameItem(const OpenItem& a, const OpenItem& b) {
  const auto identity = a.identity();
  return identity && identity == b.identity();
}

struct Kept {
  const Item* item = nullptr;
  std::vector<const Item*> aliases;  // other client paths naming the same item
};

}  // namespace

std::optional<Outcome> moveThroughStaging(std::span<const Item> items, const DirectoryHandle& trash,
                                          HelperLedger& ledger, std::uint32_t user,
                                          std::optional<std::chrono::steady_clock::time_point> deadline,
                                          const StagingRename& stagingRename) {
  Outcome outcome;
  const std::string anotherDisk(message(HelperRefusal::anotherDisk));

  // An item named twice is moved once; its other paths are answered as its first.
  std::vector<Kept> kept;
  for (const auto& item : items) {
    const auto same = std::find_if(kept.begin(), kept.end(), [&item](const Kept& k) {
      return k.item->item && item.item && sameItem(*k.item->item, *item.item);
    });
    if (same != kept.end()) {
      same->aliases.push_back(&item);
    } else {
      kept.push_back(Kept{&item, {}});
    }
  }
  const auto answerAliases = [&outcome, &kept] {
    for (const auto& k : kept) {
      const auto moved = outcome.moved.find(k.item->clientPath);
      const auto left = outcome.left.find(k.item->clientPath);
      for (const Item* alias : k.aliases) {
        if (moved != outcome.moved.end()) {
          // Another spelling of the moved path went with it; another hard link of the
          // file is still there, and the ledger can keep no second place for one item.
          if (std::holds_alternative<There>(presenceOf(*alias->item))) {
            outcome.left.insert_or_assign(alias->clientPath, std::string(message(HelperRefusal::cannotKeepRecord)));
          } else {
            outcome.moved.insert_or_assign(alias->clientPath, moved->second);
          }
        } else if (left != outcome.left.end()) {
          outcome.left.insert_or_assign(alias->clientPath, left->second);
        }
      }
    }
  };

  // Every move must stay on the volume of the data folder: the staging folder is there.
  // A data folder that cannot be reached (a ledger request moved it away) can keep no
  // record, wherever the items are.
  const auto trashOnVolume = ledger.isOnLedgerVolume(trash.descriptor());
  if (!trashOnVolume) return std::nullopt;
  if (!*trashOnVolume) {
    for (const auto& k : kept) outcome.left.insert_or_assign(k.item->clientPath, anotherDisk);
    answerAliases();
    return outcome;
  }
  std::vector<const Kept*> remaining;
  // Items of one request mostly share their folder, held open by the items: each folder is
  // asked about once.
  std::map<const DirectoryHandle*, bool> folderOnVolume;
  for (const auto& k : kept) {
    if (!k.item->item) {
      outcome.left.insert_or_assign(k.item->clientPath, notThereAnymore());
      continue;
    }
    const DirectoryHandle& parent = *k.item->item->parent();
    auto known = folderOnVolume.find(&parent);
    if (known == folderOnVolume.end()) {
      const auto onVolume = ledger.isOnLedgerVolume(parent.descriptor());
      if (!onVolume) return std::nullopt;
      known = folderOnVolume.emplace(&parent, *onVolume).first;
    }
    if (!known->second) {
      outcome.left.insert_or_assign(k.item->clientPath, anotherDisk);
    } else {
      remaining.push_back(&k);
    }
  }

  std::vector<OpenItem::Pointer> recorded;
  recorded.reserve(remaining.size());
  for (const auto* k : remaining) recorded.push_back(k->item->item);
  const auto written = ledger.record(recorded, user);
  if (!written) return std::nullopt;

  // Only this request's own entries are settled: another request's entry about the same
  // item stays, whether that request moved it or is still to find it gone.
  std::vector<HelperLedger::Written> away;
  std::vector<HelperLedger::Written> notMoved;
  bool usable = true;
  {
    const auto held = ledger.dataFolder()->hold();
    const auto staging = held.folder().openStagingFolder(held, true);
    usable = staging.has_value();
    // Nothing moved: the entries just written go again.
    if (!usable) ledger.settle(held, {}, *written);
    for (std::size_t i = 0; usable && i < remaining.size(); ++i) {
      const Item& item = *remaining[i]->item;
      const HelperLedger::Written& entry = (*written)[i];
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        outcome.left.insert_or_assign(item.clientPath, std::string(message(HelperRefusal::ranOutOfTime)));
        notMoved.push_back(entry);
        continue;
      }
      const auto identity = item.item->identity();
      const auto names = candidateNames(item.item->name(), identity ? std::optional(identity->inode) : std::nullopt);
      const auto moved =
          throughStaging(StagedMove{*item.item, user, **staging, trash, names, stagingRename, StagedRecheck()});
      if (moved) {
        outcome.moved.insert_or_assign(item.clientPath, trash.childPath(*moved));
        away.push_back(entry);
        continue;
      }
      const StagedFailure& failure = moved.error();
      outcome.left.insert_or_assign(item.clientPath, message(failure));
      // A kept item keeps its entry: put back must still find where it came from.
      (std::holds_alternative<LeftInStaging>(failure) ? away : notMoved).push_back(entry);
    }
    if (usable) ledger.settle(held, away, notMoved);
  }
  if (!usable) return std::nullopt;
  answerAliases();
  return outcome;
}

// ---- Kept items -----------------------------------------------------------------------

TrashLookup accountTrash(std::shared_ptr<platform::FileSystem> fileSystem) {
  return [fileSystem = std::move(fileSystem)](const std::string& homeDirectory, const std::string& disk,
                                              std::uint32_t user) -> std::optional<DirectoryHandle::Pointer> {
    // The policy of that home folder and disk, with root as its trusted owner; no tool of
    // the application's own is involved.
    const auto policy = PrivilegedPathPolicy::standard(fileSystem, {user, homeDirectory, nullptr}, std::nullopt, disk);
    auto trash = policy.trashFolder(user, true);
    if (!trash) return std::nullopt;
    return *trash;
  };
}

void retryKeptItems(const DataFolder::Held& held, const HomeDirectoryLookup& homeDirectoryOf, const std::string& disk,
                    const TrashLookup& trashOf) {
  const auto staging = held.folder().openStagingFolder(held, false);
  if (!staging) return;
  const auto listing = (*staging)->fileSystem().listFolder((*staging)->descriptor(), ".",
                                                           static_cast<std::size_t>(FolderEntries::entryLimit()));
  if (!listing || listing->outcome != platform::ListOutcome::complete) return;
  // Each account's Trash is looked up once per sweep: building its policy reads many of
  // the system's folders, and one account may have thousands of kept items.
  std::map<std::uint32_t, DirectoryHandle::Pointer> trashes;
  const auto trashOfUser = [&](std::uint32_t user) -> DirectoryHandle::Pointer {
    if (const auto found = trashes.find(user); found != trashes.end()) return found->second;
    DirectoryHandle::Pointer trash;
    if (const auto home = homeDirectoryOf(user)) trash = trashOf(*home, disk, user).value_or(nullptr);
    return trashes.emplace(user, std::move(trash)).first->second;
  };
  for (const auto& entry : listing->entries) {
    const auto parts = readStagedName(entry.name);
    if (!parts) continue;
    const auto trash = trashOfUser(parts->user);
    if (!trash) continue;
    const auto status = (*staging)->statEntry(entry.name);
    const auto inode = status ? std::optional(status->inode) : std::nullopt;
    // A failure leaves the item for the next retry.
    (void)renameToFirstFree(entry.name, **staging, *trash, candidateNames(parts->itemName, inode));
  }
}

void sweepAtStartUp(const DataFolder& folder, const HomeDirectoryLookup& homeDirectoryOf, const std::string& disk,
                    const TrashLookup& trashOf) {
  const auto held = folder.hold();
  retryKeptItems(held, homeDirectoryOf, disk, trashOf);
}

// ---- Handing the data folder over -----------------------------------------------------------

namespace {

// Gives each listed entry of the open folder to the owner, a link as itself; results
// are not looked at: an entry that keeps its owner is no reason to stop.
void giveEntries(platform::FileSystem& fileSystem, const DirectoryHandle& folder,
                 const std::vector<platform::FolderEntry>& entries, std::uint32_t owner) {
  for (const auto& entry : entries) {
    auto opened = fileSystem.openAt(folder.descriptor(), entry.name, O_PATH | O_NOFOLLOW, 0);
    if (opened) (void)fileSystem.changeOwner(opened->borrow(), owner, static_cast<gid_t>(-1));
  }
}

}  // namespace

PosixResult<std::optional<std::string>> moveDataFolderToTrash(const DataFolder::Held& held,
                                                              const HomeDirectoryLookup& homeDirectoryOf,
                                                              const std::string& disk, const TrashLookup& trashOf,
                                                              const DirectoryHandle& trash, std::uint32_t user) {
  const DataFolder& dataFolder = held.folder();
  // Kept items reach their owners' Trash before their folder leaves.
  retryKeptItems(held, homeDirectoryOf, disk, trashOf);
  // A kept item still there would travel with the folder into this account's Trash,
  // beyond its owner's put back.
  const auto kept = holdsKeptItems(held);
  if (!kept && kept.error().code() != ENOENT) return std::unexpected(kept.error());
  if (kept && *kept) return std::unexpected(PosixError(EBUSY));

  const auto item = OpenItem::openPath(dataFolder.fileSystem(), dataFolder.path());
  if (!item) {
    if (item.error().code() == ENOENT) return std::optional<std::string>();
    return std::unexpected(item.error());
  }
  const auto mode = (*item)->mode();
  const auto owner = (*item)->owner();
  if (!mode || !owner ||
      !PrivateFolder::check(platform::FileStatus{.mode = *mode, .owner = *owner}, dataFolder.owner())) {
    return std::unexpected(PosixError(EPERM));
  }
  const DirectoryHandle& parent = *(*item)->parent();
  const std::string& name = (*item)->name();
  const auto candidates = candidateNames(name, (*item)->identity()->inode);
  // The owners change through this descriptor, so it must be the folder judged above;
  // without it the folder still goes, its owners unchanged.
  const auto folder = parent.openFolder(name);
  if (folder) {
    const auto status = (*folder)->status();
    if (!status || ItemIdentity::fromStatus(*status) != *(*item)->identity()) return std::unexpected(PosixError(EPERM));
  }

  // Renamed first, owners changed after: a failure or a crash in between never leaves
  // entries of the helper's own data folder owned by the account.
  const auto moved = renameToFirstFree(name, parent, trash, candidates);
  if (!moved) return std::unexpected(moved.error());
  if (folder) {
    platform::FileSystem& fileSystem = (*folder)->fileSystem();
    const auto listing = fileSystem.listFolder((*folder)->descriptor(), ".",
                                               static_cast<std::size_t>(FolderEntries::entryLimit()));
    if (listing && listing->outcome == platform::ListOutcome::complete) {
      giveEntries(fileSystem, **folder, listing->entries, user);
    }
    (void)fileSystem.changeOwner((*folder)->descriptor(), user, static_cast<gid_t>(-1));
  }
  return std::optional<std::string>(trash.childPath(*moved));
}

}  // namespace vantle::TrashMover
