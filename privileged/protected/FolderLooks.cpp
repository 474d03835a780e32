/*
 * Answers whether a folder holds things that must not be lost: entries with certain work names
 * below a Caches folder, media library bundles up to two levels down, or documents in a container.
 * The work and library looks go through a cache, then walk entries with a visitor that returns
 * false to stop, and fold what each subfolder gave into one Finding. A failed read is never turned
 * into "nothing": it becomes notKnown or tooMany, and only a missing item counts as nothing there.
 * Those walks draw on the thread's WholeLook when one is bound, else each folder is listed under
 * its own entry limit.
 */
#include "privileged/protected/FolderLooks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/text/Text.h"
#include "privileged/base/PathComponents.h"
#include "privileged/files/FolderEntries.h"
#include "privileged/protected/LoweredText.h"

namespace vantle::ProtectedData {
namespace {

using platform::Follow;

constexpr std::size_t limit() { return static_cast<std::size_t>(FolderEntries::entryLimit()); }

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The entry type tells, without a status call, that the entry is neither a folder nor a
// link to one.
bool isPlainNonFolder(unsigned char type) { return type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN; }

Finding scanOnce(const LookPlace& folder, int depth);

// A scan of a folder to a depth for entries named by workNames, links followed. Links
// may lead to one folder many times: within a request, each folder is scanned once per depth.
Finding scan(const LookPlace& folder, int depth) {
  if (depth < 1) return Finding::nothing;
  // The depth is part of the key because a shallow scan that found nothing does not answer for a
  // deeper one. The suffix also keeps these answers apart from those lookForWork stores under
  // plain "work".
  return cachedLook(folder, Follow::yes, "work/" + std::to_string(depth), [&] { return scanOnce(folder, depth); });
}

// Depth counts levels of names: depth 2 tests the folder's entries and the entries of its
// subfolders. A find ends the walk at once, while tooMany and notKnown are only noted, since a
// later sibling may still hold a match.
Finding scanOnce(const LookPlace& folder, int depth) {
  Finding answer = Finding::nothing;
  LookChildren children(folder);
  const auto end = readEntries(folder, Follow::yes, [&](const LookEntry& entry) {
    if (contains(workNames(), lowered(entry.name))) {
      answer = Finding::found;
      return false;
    }
    // On the last level only names matter, so no child is opened there.
    if (depth - 1 < 1 || isPlainNonFolder(entry.type)) return true;
    auto child = children.of(entry.bytes);
    Finding inner = Finding::nothing;
    if (!child) {
      if (!isMissing(child.error())) inner = Finding::notKnown;
    } else {
      inner = scan(*child, depth - 1);
    }
    switch (inner) {
      case Finding::found:
        answer = Finding::found;
        return false;
      case Finding::tooMany:
        answer = Finding::tooMany;
        break;
      case Finding::notKnown:
        noteNotKnown(answer);
        break;
      case Finding::nothing:
        break;
    }
    return true;
  });
  // The find is tested before the listing's end, because a walk cut short by its visitor need not
  // count as a complete one.
  if (answer == Finding::found) return answer;
  if (!end) return unreadAnswer(end.error());
  return answer;
}

Finding scanPath(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path, int depth) {
  auto place = LookPlace::of(fileSystem, path);
  if (!place) return isMissing(place.error()) ? Finding::nothing : Finding::notKnown;
  return scan(*place, depth);
}

// at: the path's own place, when the caller has it open already.
Finding work(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
             const LookPlace* at = nullptr) {
  // The last "caches" in the path decides. For /Users/a/Library/Caches/x the scan goes 2 levels
  // below x; for /Users/a/Library/Caches itself it goes 3, so both reach down to Caches/x/b/c. A
  // Caches folder that ends the path outside a Library is not scanned.
  std::vector<std::string> parts = PathComponents::components(path);
  for (std::string& part : parts) part = lowered(part);
  const auto caches = std::find(parts.rbegin(), parts.rend(), "caches");
  if (caches == parts.rend()) return Finding::nothing;
  const auto after = caches.base();  // the first component after "caches"
  if (after != parts.end()) {
    if (std::any_of(after, parts.end(), [](const std::string& part) { return contains(workNames(), part); })) {
      return Finding::found;
    }
    return at ? scan(*at, 2) : scanPath(fileSystem, path, 2);
  }
  const bool inLibrary = parts.size() >= 2 && parts[parts.size() - 2] == "library";
  if (!inLibrary) return Finding::nothing;
  return at ? scan(*at, 3) : scanPath(fileSystem, path, 3);
}

Finding librariesAt(const LookPlace& place);

Finding libraries(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path) {
  auto place = LookPlace::of(fileSystem, path);
  if (!place) return isMissing(place.error()) ? Finding::nothing : Finding::notKnown;
  return librariesAt(*place);
}

// Tests the names in the folder and in its direct subfolders, no deeper. A link counts by its own
// name but is not entered, and an entry of unknown type is settled by a status call.
Finding librariesAt(const LookPlace& place) {
  Finding answer = Finding::nothing;
  LookChildren children(place);
  const auto end = readEntries(place, Follow::no, [&](const LookEntry& entry) {
    if (hasLibraryBundleExtension(lowered(entry.name))) {
      answer = Finding::found;
      return false;
    }
    if (isPlainNonFolder(entry.type) || entry.type == DT_LNK) return true;
    auto child = children.of(entry.bytes);
    auto status = child ? child->status(Follow::no) : platform::PosixResult<platform::FileStatus>(
                                                          std::unexpected(child.error()));
    if (!status) {
      // Only an entry gone since the listing leaves nothing to tell.
      if (status.error().code() != ENOENT) noteNotKnown(answer);
      return true;
    }
    if (!S_ISDIR(status->mode)) return true;
    bool holdsLibrary = false;
    const LookPlace judged = LookPlace::in(child->holder(), child->name(), *status);
    const auto childEnd = readEntries(judged, Follow::no, [&](const LookEntry& grandchild) {
      // Holds the result for the latest entry only, which is enough because the first match stops
      // the walk.
      holdsLibrary = hasLibraryBundleExtension(lowered(grandchild.name));
      return !holdsLibrary;
    });
    if (holdsLibrary) {
      answer = Finding::found;
      return false;
    }
    if (!childEnd) noteUnlisted(answer, childEnd.error());
    return true;
  });
  if (answer == Finding::found) return answer;
  if (!end) return unreadAnswer(end.error());
  return answer;
}

}  // namespace

// Raises only "nothing", so a stronger answer already noted stays.
void noteNotKnown(Finding& answer) {
  if (answer == Finding::nothing) answer = Finding::notKnown;
}

// tooMany replaces whatever was there, even a find, so a caller has to return on a find before
// noting a failure, as librariesAt does.
void noteUnlisted(Finding& answer, Unlisted failure) {
  if (failure == Unlisted::tooMany) {
    answer = Finding::tooMany;
  } else {
    noteNotKnown(answer);
  }
}

Finding unreadAnswer(Unlisted failure) { return failure == Unlisted::tooMany ? Finding::tooMany : Finding::notKnown; }

std::span<const std::string_view> workNames() {
  static constexpr auto names = std::to_array<std::string_view>({"localhistory", "location_data", "clipboard"});
  return names;
}

// Compared with the entry's exact spelling, unlike the work names and extensions, which are
// matched against lowered text.
std::span<const std::string_view> ignorableNames() {
  static constexpr auto names = std::to_array<std::string_view>({".DS_Store", ".localized"});
  return names;
}

std::span<const std::string_view> libraryBundleExtensions() {
  static constexpr auto extensions = std::to_array<std::string_view>({
      "photoslibrary", "photolibrary", "migratedphotolibrary", "musiclibrary", "tvlibrary", "imovielibrary",
      "fcpbundle", "aplibrary",
  });
  return extensions;
}

// The name must be longer than the extension and have a dot right before it: "trip.photoslibrary"
// matches, "photoslibrary" and "myphotoslibrary" do not. The length test also keeps the index from
// running below zero.
bool hasLibraryBundleExtension(std::string_view loweredName) {
  return std::any_of(libraryBundleExtensions().begin(), libraryBundleExtensions().end(), [&](std::string_view ext) {
    return loweredName.size() > ext.size() && loweredName.ends_with(ext) &&
           loweredName[loweredName.size() - ext.size() - 1] == '.';
  });
}

// A visitor that stops early still gives success. A folder over the limit hands out no entries at
// all, so no caller judges it by a part of its contents.
std::expected<void, Unlisted> listEntries(const LookPlace& place, Follow follow, const EntryVisitor& perEntry) {
  auto folder = place.folder(follow);
  if (!folder) return std::unexpected(Unlisted::closed);
  if (!*folder) return {};
  auto listing = (*folder)->place.list(limit());
  if (!listing) return std::unexpected(Unlisted::closed);
  if (listing->outcome == platform::ListOutcome::tooMany) return std::unexpected(Unlisted::tooMany);
  for (platform::FolderEntry& entry : listing->entries) {
    // Braces evaluate left to right, so the name is decoded before its bytes are moved away.
    // Swapping the two would decode a moved-from string.
    const LookEntry handed{platform::Text::decodeUtf8(entry.name), std::move(entry.name), entry.type};
    if (!perEntry(handed)) break;
  }
  return {};
}

// Unlike in listEntries, a walk that ended as stopped comes back as tooMany here, so callers must
// check their own find before this result.
std::expected<void, Unlisted> readEntries(const LookPlace& place, Follow follow, const EntryVisitor& perEntry) {
  const WholeLook::Pointer whole = WholeLook::current();
  if (!whole) return listEntries(place, follow, perEntry);
  switch (whole->walk(place, follow, perEntry)) {
    case WalkEnd::completed:
      return {};
    case WalkEnd::stopped:
    case WalkEnd::tooMany:
      return std::unexpected(Unlisted::tooMany);
    case WalkEnd::unreadable:
      break;
  }
  return std::unexpected(Unlisted::closed);
}

// A missing path gives an empty list, the same as an empty folder. The names are the decoded ones,
// not the stored bytes.
std::expected<std::vector<std::string>, Unlisted> listEntries(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                              std::string_view path, Follow follow) {
  auto place = LookPlace::of(fileSystem, path);
  if (!place) {
    if (isMissing(place.error())) return std::vector<std::string>{};
    return std::unexpected(Unlisted::closed);
  }
  std::vector<std::string> names;
  auto listed = listEntries(*place, follow, [&](const LookEntry& entry) {
    names.push_back(entry.name);
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return names;
}

// Applies to Library/Containers/x and Library/Containers/x/Data, in any letter case, and leans to
// true when in doubt. For /Users/a/Library/Containers/x/Data, containers is 3 and following is 2;
// both spellings lead to x/Data/Documents.
bool containerHoldsDocuments(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path) {
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  std::vector<std::string> parts;
  parts.reserve(pieces.size());
  for (const std::string_view piece : pieces) parts.push_back(lowered(platform::Text::decodeUtf8(piece)));

  const auto last = std::find(parts.rbegin(), parts.rend(), "containers");
  if (last == parts.rend()) return false;
  const auto containers = static_cast<std::size_t>(std::distance(parts.begin(), last.base())) - 1;
  // The zero test comes first, since the index before it would wrap around.
  if (containers == 0 || parts[containers - 1] != "library") return false;
  const std::size_t following = parts.size() - containers - 1;
  if (following != 1 && !(following == 2 && parts.back() == "data")) return false;

  // The container's own spelling, byte for byte, so that the right folder is read.
  std::string documents;
  // Runs through the component after "containers", which exists because following is at least 1
  // here.
  for (std::size_t i = 0; i <= containers + 1; ++i) {
    documents += '/';
    documents += pieces[i];
  }
  documents += "/Data/Documents";

  // A Documents folder that cannot even be looked at may hold anything.
  auto place = LookPlace::of(fileSystem, documents);
  if (!place) return !isMissing(place.error());
  auto status = place->status(Follow::no);
  if (!status) return !isMissing(status.error());
  // The status does not follow links, so a Documents that is a link counts as no folder and gives
  // false.
  if (!S_ISDIR(status->mode)) return false;

  bool holdsDocuments = false;
  auto listed = listEntries(*place, Follow::no, [&](const LookEntry& entry) {
    holdsDocuments = !contains(ignorableNames(), entry.name);
    return !holdsDocuments;
  });
  // A listing that failed or was too long counts as holding documents.
  return !listed || holdsDocuments;
}

Finding lookForWork(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path) {
  return cachedLook(fileSystem, "work", path, [&](std::string_view p) { return work(fileSystem, p); });
}

Finding lookForLibraries(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path) {
  return cachedLook(fileSystem, "library", path, [&](std::string_view p) { return libraries(fileSystem, p); });
}

// The path supplies the names for the Caches rule and the place is what gets read. Both must mean
// the same folder, because the answer is kept for the place, whatever path came with it.
Finding lookForWork(const LookPlace& place, std::string_view path) {
  return cachedLook(place, Follow::no, "work",
                    [&] { return work(place.holder()->sharedFileSystem(), path, &place); });
}

Finding lookForLibraries(const LookPlace& place) {
  return cachedLook(place, Follow::no, "library", [&] { return librariesAt(place); });
}

}  // namespace vantle::ProtectedData
