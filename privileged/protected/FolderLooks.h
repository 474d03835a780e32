#pragma once

// Looks into a folder for protected data that no path tells: an app container whose
// Documents folder holds the user's files, a cache folder holding unsaved work, a folder
// holding a media library among its children or grandchildren; and the bounded folder
// listing these looks and the wallet look share.
//
// Every look reads names only, never contents, at most FolderEntries::entryLimit()
// entries of any one folder, and counts as protected whenever it cannot finish: nothing
// here throws, every failure becomes a Finding other than nothing (or true, for
// containerHoldsDocuments). lookForWork and lookForLibraries go through cachedLook, so
// that within one request each folder is looked at once per look; where a whole look is
// bound they read folders with its walk, which it may stop (the look then answers
// tooMany). Safe to call from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/protected/LookPlace.h"
#include "privileged/protected/WholeLook.h"

namespace vantle::ProtectedData {

// Why a bounded listing failed.
enum class Unlisted {
  closed,   // the folder could not be read
  tooMany,  // it holds more than FolderEntries::entryLimit() entries
};

// How a look's answer takes what it could not tell: an unset answer gives way to notKnown
// (tooMany and found stay); a listing past the limit makes it tooMany; the answer of a
// look whose own folder could not be listed.
void noteNotKnown(Finding& answer);
void noteUnlisted(Finding& answer, Unlisted failure);
[[nodiscard]] Finding unreadAnswer(Unlisted failure);

// Names in a cache folder that hold unsaved work, location or clipboard data (lower case).
[[nodiscard]] std::span<const std::string_view> workNames();
// Names the system puts in any folder; compared exactly, letter case included.
[[nodiscard]] std::span<const std::string_view> ignorableNames();
// Extensions of media library bundles (lower case, without the dot).
[[nodiscard]] std::span<const std::string_view> libraryBundleExtensions();
// The lower-cased name ends with a dot and one of libraryBundleExtensions.
[[nodiscard]] bool hasLibraryBundleExtension(std::string_view loweredName);

// The entry names of the folder at the path (its status by stat with follow yes, lstat
// with follow no): none for a missing entry (ENOENT, ENOTDIR, ELOOP) or one that is no
// folder; closed when its status or its listing fails; tooMany past the limit.
[[nodiscard]] std::expected<std::vector<std::string>, Unlisted> listEntries(
    const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path, platform::Follow follow);

// Hands the entries of the folder at a place to perEntry (which returns whether to go on)
// with listEntries' outcomes: through the current whole look's walk where one is bound (a
// stopped walk is tooMany, an unreadable one closed), through a bounded listing otherwise.
using EntryVisitor = std::function<bool(const LookEntry&)>;
[[nodiscard]] std::expected<void, Unlisted> readEntries(const LookPlace& place, platform::Follow follow,
                                                        const EntryVisitor& perEntry);
// The same, always through a bounded listing.
[[nodiscard]] std::expected<void, Unlisted> listEntries(const LookPlace& place, platform::Follow follow,
                                                        const EntryVisitor& perEntry);

// For a resolved path that is an app container (…/Library/Containers/<name>) or its Data
// folder: whether the container's Data/Documents folder holds anything beyond
// ignorableNames. False for every other path and where there is no Documents folder;
// true where the Documents folder cannot be read or holds too many entries.
[[nodiscard]] bool containerHoldsDocuments(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                           std::string_view path);

// Unsaved work in or below a Caches folder: found when a component after the last
// "caches" is one of workNames; otherwise a folder below Caches is scanned two levels
// deep, a Library/Caches folder three, for an entry with such a name (links followed).
// Look name "work".
[[nodiscard]] Finding lookForWork(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path);

// A media library bundle among the folder's children or grandchildren (links not
// followed). Look name "library".
[[nodiscard]] Finding lookForLibraries(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                       std::string_view path);

// The same two for an entry at a place the caller has open already (a folder judged in
// this request), path being the text that names it: the place is read where it is, never
// found again from "/".
[[nodiscard]] Finding lookForWork(const LookPlace& place, std::string_view path);
[[nodiscard]] Finding lookForLibraries(const LookPlace& place);

}  // namespace vantle::ProtectedData
