#pragma once

// The context every look into folders of one request shares: a stop condition, so that a
// request out of time ends its looks promptly (they then answer tooMany and the item
// stays); a cache of answers per look and folder; and a count of the folder entries read,
// for progress.
//
// The request operation makes one WholeLook per request and binds it as the current one
// (WholeLook::Binding) on every thread that checks the request's items; a look asks for
// the current whole look and, without one, works uncached and unbounded in time. A whole
// look may be used from several threads at once: its answers, its kept listings and its
// counted folders each have their own lock, held only for one lookup or insertion, never
// while a look runs or a callback is called; `stops` changes only by atomic additions.
// Answers, listings and counted folders are only ever added; `stops` only grows. A listing
// is kept by the identity of the folder the walk judged, as an answer is, so that the looks
// of one request read a folder's names once; it dies with the whole look, which is one
// request's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/protected/LookPlace.h"

namespace vantle::ProtectedData {

// The answer of every look into folders. Every case but nothing counts as protected.
enum class Finding {
  found,     // protected data is there
  nothing,   // nothing protected
  notKnown,  // a folder on the way could not be read
  tooMany,   // a folder held too many entries, or the request's whole look was stopped
};

// How the walk of one folder ended. tooMany: the folder holds more entries than
// FolderEntries::entryLimit(); none of them was handed out.
enum class WalkEnd { completed, stopped, unreadable, tooMany };

// One folder entry as a walk or a listing hands it to a look.
struct LookEntry {
  std::string name;        // the stored name decoded as UTF-8, invalid sequences replaced
  std::string bytes;       // the name as stored, to name the entry in its folder
  unsigned char type = 0;  // the directory-entry type (DT_*), DT_UNKNOWN where none is given
};

class WholeLook {
 public:
  using Pointer = std::shared_ptr<WholeLook>;
  // Gets every entry of a walk in turn; returns whether the walk goes on.
  using PerEntry = std::function<bool(const LookEntry&)>;

  // A folder by its file system's device number and its inode number.
  struct Folder {
    std::int64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  // An answer's place in the cache: the look's name ("work", "library", "wallet") and the folder.
  struct Key {
    std::string look;
    Folder folder;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct FolderHash {
    std::size_t operator()(const Folder& folder) const;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  // Binds a whole look as the current one on this thread for the guard's lifetime, and
  // restores the one bound before (usually none) when it ends. Every thread that does part
  // of a request's looks binds the request's whole look for itself.
  class Binding {
   public:
    explicit Binding(Pointer look);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    Pointer previous_;
  };

  // isStopped and counting are called from any thread that walks, never under a lock.
  [[nodiscard]] static Pointer make(std::function<bool()> isStopped, std::function<void(std::int64_t)> counting);
  // The whole look bound on this thread, or null.
  [[nodiscard]] static Pointer current();

  // Reads the folder at the path (its status by stat with follow yes, lstat with follow
  // no) and hands its entries to perEntry in the file system's order, asking isStopped
  // before the listing, before the first entry and after every entry. A missing entry (ENOENT, ENOTDIR,
  // ELOOP) or one that is no folder completes with no entries; a status or listing that
  // fails is unreadable. Each entry is counted once per whole look, however many walks
  // read its folder. The folder is read in one bounded listing (at most
  // FolderEntries::entryLimit() entries) before its entries are handed out.
  [[nodiscard]] WalkEnd walk(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
                             platform::Follow follow, const PerEntry& perEntry);
  [[nodiscard]] WalkEnd walk(const LookPlace& place, platform::Follow follow, const PerEntry& perEntry);

  // The cache of answers.
  [[nodiscard]] std::optional<Finding> answer(const Key& key) const;
  void remember(const Key& key, Finding finding);
  [[nodiscard]] std::size_t answerCount() const;

  // Listings a walk read whole, by folder: only complete ones of at most keptListingEntries
  // entries, and at most keptListingCount of them, so that a request holds little; none is
  // handed out once a walk was stopped.
  using Listing = std::shared_ptr<const std::vector<platform::FolderEntry>>;
  static constexpr std::size_t keptListingEntries = 256;
  static constexpr std::size_t keptListingCount = 4096;
  [[nodiscard]] Listing keptListing(const Folder& folder) const;

  const std::function<bool()> isStopped;
  const std::function<void(std::int64_t)> counting;
  // How many folder walks isStopped ended.
  std::atomic<std::int64_t> stops{0};

 private:
  struct Made {};

 public:
  WholeLook(Made, std::function<bool()> isStopped, std::function<void(std::int64_t)> counting);

 private:
  // Adds the folder to those already counted; true when it was not there yet.
  bool firstCount(const Folder& folder);
  // The entries of a complete listing, kept for the folder when small enough.
  Listing keep(const Folder& folder, std::vector<platform::FolderEntry> entries);

  mutable std::mutex foundLock_;
  std::unordered_map<Key, Finding, KeyHash> found_;
  mutable std::mutex listedLock_;
  std::unordered_map<Folder, Listing, FolderHash> listed_;
  std::mutex countedLock_;
  std::unordered_set<Folder, FolderHash> counted_;
};

// Gives evaluate(path) the cache of the current whole look: without one, or when the path
// cannot be read (lstat fails), evaluate answers directly, uncached. Otherwise the key is
// the look name and the device and inode of the path (a final link not followed); a
// stored answer is returned as it is, and a new one is stored only if no walk of this
// whole look was stopped while evaluate ran, since a stop may have cut it short. Two
// threads may evaluate one key at once; the later store wins.
[[nodiscard]] Finding cachedLook(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view look,
                                 std::string_view path, const std::function<Finding(std::string_view)>& evaluate);
// The same for a place already found, its status taken with follow: a look that reaches
// one folder again, through a link, in this or another look of the request, reads it once.
// The look name keeps apart answers that depend on more than the folder (a depth, say).
[[nodiscard]] Finding cachedLook(const LookPlace& place, platform::Follow follow, std::string_view look,
                                 const std::function<Finding()>& evaluate);
// The same for a folder known by its identity already: one the look has just opened.
[[nodiscard]] Finding cachedLook(const WholeLook::Folder& folder, std::string_view look,
                                 const std::function<Finding()>& evaluate);

}  // namespace vantle::ProtectedData
