/*
 * Lets the folder looks of one request share their work through a context bound to the current
 * thread. A look enters through cachedLook, which turns a path or place into a device and inode,
 * returns a stored answer if there is one, and otherwise runs the evaluation. An evaluation that
 * calls walk gets folder entries from a kept listing or from a fresh one, which may then be kept.
 * The stop counter ties the two together: a stopped walk raises it, which bars answers still being
 * evaluated from the cache and ends the reuse of listings.
 */
#include "privileged/protected/WholeLook.h"

#include "platform/text/Text.h"
#include "privileged/files/FolderEntries.h"

namespace vantle::ProtectedData {
namespace {

thread_local WholeLook::Pointer boundLook;

// The two arguments are not interchangeable, so swapped values give different hashes: mixed(1, 2)
// ends in hex 56, mixed(2, 1) in hex 94.
std::size_t mixed(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t WholeLook::FolderHash::operator()(const Folder& folder) const {
  return mixed(std::hash<std::int64_t>{}(folder.device), std::hash<std::uint64_t>{}(folder.file));
}

std::size_t WholeLook::KeyHash::operator()(const Key& key) const {
  return mixed(std::hash<std::string>{}(key.look), FolderHash{}(key.folder));
}

// The exchange saves the outer binding as it installs the new one, so nested guards must end in
// reverse order, and on the thread that made them, because boundLook is separate for each thread.
WholeLook::Binding::Binding(Pointer look) : previous_(std::exchange(boundLook, std::move(look))) {}

WholeLook::Binding::~Binding() { boundLook = std::move(previous_); }

// Public because std::make_shared has to call it; the private Made tag steers creation through
// make.
WholeLook::WholeLook(Made, std::function<bool()> isStopped, std::function<void(std::int64_t)> counting)
    : isStopped(std::move(isStopped)), counting(std::move(counting)) {}

WholeLook::Pointer WholeLook::make(std::function<bool()> isStopped, std::function<void(std::int64_t)> counting) {
  return std::make_shared<WholeLook>(Made{}, std::move(isStopped), std::move(counting));
}

WholeLook::Pointer WholeLook::current() { return boundLook; }

WalkEnd WholeLook::walk(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
                        platform::Follow follow, const PerEntry& perEntry) {
  auto place = LookPlace::of(fileSystem, path);
  if (!place) return isMissing(place.error()) ? WalkEnd::completed : WalkEnd::unreadable;
  return walk(*place, follow, perEntry);
}

WalkEnd WholeLook::walk(const LookPlace& place, platform::Follow follow, const PerEntry& perEntry) {
  auto folder = place.folder(follow);
  if (!folder) return WalkEnd::unreadable;
  if (!*folder) return WalkEnd::completed;
  // A walk told to stop reads nothing more, not even one listing.
  if (isStopped()) {
    stops.fetch_add(1);
    return WalkEnd::stopped;
  }
  // One listing, bounded, in place of a stream of reads: the file-system seam lists whole
  // folders. The stop is still asked between entries.
  const Folder identity{(*folder)->status.device, (*folder)->status.inode};
  // The identity comes from the folder just opened, not from the path text, so two paths that lead
  // to one folder share its listing.
  Listing entries = keptListing(identity);
  if (!entries) {
    auto listing = (*folder)->place.list(static_cast<std::size_t>(FolderEntries::entryLimit()));
    if (!listing) return WalkEnd::unreadable;
    // Returning before keep means a listing that was cut off is not stored as if it were whole.
    if (listing->outcome == platform::ListOutcome::tooMany) return WalkEnd::tooMany;
    entries = keep(identity, std::move(listing->entries));
  }
  // Settled once, before the loop: when two walks read the same folder, just the first to get here
  // reports its entries to counting.
  const bool isNew = firstCount(identity);

  for (const platform::FolderEntry& entry : *entries) {
    if (isStopped()) {
      stops.fetch_add(1);
      return WalkEnd::stopped;
    }
    const LookEntry handed{platform::Text::decodeUtf8(entry.name), entry.name, entry.type};
    if (isNew) counting(1);
    if (!perEntry(handed)) return WalkEnd::completed;
  }
  // Catches a stop that came while the last entry was handled, or in an empty folder; without it
  // the walk would report completed and leave stops unchanged.
  if (isStopped()) {
    stops.fetch_add(1);
    return WalkEnd::stopped;
  }
  return WalkEnd::completed;
}

WholeLook::Listing WholeLook::keptListing(const Folder& folder) const {
  // Once a walk was stopped, every folder asked again is read again.
  if (stops.load() > 0) return nullptr;
  const std::lock_guard lock(listedLock_);
  const auto it = listed_.find(folder);
  return it == listed_.end() ? nullptr : it->second;
}

// The caller gets a usable listing even when it is not stored: 256 entries may be kept, 257 are
// only returned. If another thread stored this folder first, its listing stays and this one serves
// the present walk alone.
WholeLook::Listing WholeLook::keep(const Folder& folder, std::vector<platform::FolderEntry> entries) {
  auto listing = std::make_shared<const std::vector<platform::FolderEntry>>(std::move(entries));
  if (listing->size() > keptListingEntries) return listing;
  const std::lock_guard lock(listedLock_);
  if (listed_.size() < keptListingCount) listed_.try_emplace(folder, listing);
  return listing;
}

std::optional<Finding> WholeLook::answer(const Key& key) const {
  const std::lock_guard lock(foundLock_);
  const auto it = found_.find(key);
  if (it == found_.end()) return std::nullopt;
  return it->second;
}

void WholeLook::remember(const Key& key, Finding finding) {
  const std::lock_guard lock(foundLock_);
  found_.insert_or_assign(key, finding);
}

std::size_t WholeLook::answerCount() const {
  const std::lock_guard lock(foundLock_);
  return found_.size();
}

bool WholeLook::firstCount(const Folder& folder) {
  const std::lock_guard lock(countedLock_);
  return counted_.insert(folder).second;
}

Finding cachedLook(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view look,
                   std::string_view path, const std::function<Finding(std::string_view)>& evaluate) {
  if (!WholeLook::current()) return evaluate(path);
  auto place = LookPlace::of(fileSystem, path);
  // Without an identity there is no key, so the evaluation itself decides what the failure means.
  if (!place) return evaluate(path);
  return cachedLook(*place, platform::Follow::no, look, [&] { return evaluate(path); });
}

Finding cachedLook(const LookPlace& place, platform::Follow follow, std::string_view look,
                   const std::function<Finding()>& evaluate) {
  const WholeLook::Pointer whole = WholeLook::current();
  if (!whole) return evaluate();
  auto status = place.status(follow);
  if (!status) return evaluate();
  return cachedLook(WholeLook::Folder{status->device, status->inode}, look, evaluate);
}

Finding cachedLook(const WholeLook::Folder& folder, std::string_view look, const std::function<Finding()>& evaluate) {
  const WholeLook::Pointer whole = WholeLook::current();
  if (!whole) return evaluate();
  const WholeLook::Key key{std::string(look), folder};
  if (auto known = whole->answer(key)) return *known;
  const std::int64_t stopsBefore = whole->stops.load();
  const Finding finding = evaluate();
  // If stops was 0 before and a walk inside evaluate was stopped, it is now 1 and the finding is
  // returned but not stored. A stop on another thread has the same effect, which costs only a
  // repeated look.
  if (whole->stops.load() == stopsBefore) whole->remember(key, finding);
  return finding;
}

}  // namespace vantle::ProtectedData
