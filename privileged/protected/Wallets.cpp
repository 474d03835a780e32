#include "privileged/protected/Wallets.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/text/Text.h"
#include "privileged/base/PathComponents.h"
#include "privileged/files/OpenItem.h"
#include "privileged/protected/FolderLooks.h"
#include "privileged/protected/LookPlace.h"
#include "privileged/protected/LoweredText.h"

namespace vantle::ProtectedData {
namespace {

using platform::Follow;
using FileSystemPointer = std::shared_ptr<platform::FileSystem>;

constexpr std::size_t extensionIdentifierLength = 32;

// A digest that cannot be made cannot clear anything: it counts as listed.
bool isListed(const std::unordered_set<std::string_view>& digests, std::string_view identifier) {
  const std::optional<std::string> digest = identifierDigest(identifier);
  return !digest || digests.contains(*digest);
}

bool isChromiumWallet(std::string_view identifier) { return isListed(chromiumWalletDigests(), identifier); }

bool mnemonicIn(const LookPlace& file) {
  if (file.name().empty()) return false;  // the root folder
  auto item = OpenItem::inFolder(file.holder(), file.name());
  if (!item) return !isMissing(item.error());
  if (!S_ISREG(*(*item)->mode())) return false;
  if (*(*item)->size() > preferencesSizeLimit) return true;
  const std::optional<OpenItem::WholeFile> whole = (*item)->readWhole(preferencesSizeLimit);
  if (!whole) return true;
  const std::string_view bytes(reinterpret_cast<const char*>(whole->bytes.data()), whole->bytes.size());
  return bytes.find(mnemonicMarker) != std::string_view::npos;
}

bool readHoldsWallet(const DirectoryHandle::Pointer& profile, const std::optional<WholeLook::Folder>& identity);

// profileHoldsWallet for a place: its storage folders and its "Preferences" file, each
// looked up through the profile as a path through it would be (a link to it followed).
// The profile is opened through its children's opener, which a look that goes on below
// it shares, so that both read the one folder opened. Links may lead to one profile many
// times: within a request, each is read once, known by the identity of the folder opened.
bool holdsWallet(LookChildren& profile) {
  const auto& opened = profile.opened();
  if (!opened) return !isMissing(opened.error());  // missing: no profile here at all
  std::optional<WholeLook::Folder> identity;
  if (WholeLook::current()) {
    if (const auto status = (*opened)->status()) identity = WholeLook::Folder{status->device, status->inode};
  }
  const auto read = [&] { return readHoldsWallet(*opened, identity) ? Finding::found : Finding::nothing; };
  if (!identity) return read() != Finding::nothing;
  return cachedLook(*identity, "wallet/profile", read) != Finding::nothing;
}

bool holdsWallet(const LookPlace& profile) {
  LookChildren children(profile);
  return holdsWallet(children);
}

// The folder's entry names, when one short listing tells every name a lookup there could
// find: all ASCII, since a file system that folds letter case may match an ASCII name to
// one that is not. None where it cannot tell, and each name is then looked up. A listing
// the request's walks kept for this very folder (by its descriptor's identity) is read again.
std::optional<std::vector<std::string>> plainNames(const DirectoryHandle& folder,
                                                   const std::optional<WholeLook::Folder>& identity) {
  WholeLook::Listing kept;
  if (const WholeLook::Pointer whole = WholeLook::current(); whole && identity) kept = whole->keptListing(*identity);
  std::vector<platform::FolderEntry> listed;
  if (!kept) {
    auto listing = folder.fileSystem().listFolder(folder.descriptor(), ".", WholeLook::keptListingEntries);
    if (!listing || listing->outcome != platform::ListOutcome::complete) return std::nullopt;
    listed = std::move(listing->entries);
  }
  const std::vector<platform::FolderEntry>& entries = kept ? *kept : listed;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const platform::FolderEntry& entry : entries) {
    if (!platform::Text::isAscii(entry.name)) return std::nullopt;
    names.push_back(entry.name);
  }
  return names;
}

// Whether a lookup of the name could find an entry: only a name the listing holds, letter
// case aside, can be there.
bool mayHold(const std::optional<std::vector<std::string>>& names, std::string_view name) {
  return !names || std::any_of(names->begin(), names->end(), [name](const std::string& entry) {
    return platform::Text::equalIgnoringAsciiCase(entry, name);
  });
}

bool readHoldsWallet(const DirectoryHandle::Pointer& opened, const std::optional<WholeLook::Folder>& identity) {
  // Most folders are no profile: one listing answers for the four names a lookup would ask.
  const std::optional<std::vector<std::string>> names = plainNames(*opened, identity);
  for (const std::string_view storage : profileStorageFolders()) {
    if (!mayHold(names, storage)) continue;
    const LookPlace folder = LookPlace::in(opened, std::string(storage));
    const std::string parent = lowered(storage);
    bool found = false;
    auto listed = listEntries(folder, Follow::yes, [&](const LookEntry& entry) {
      found = isWalletStorage(lowered(entry.name), parent);
      return !found;
    });
    // A storage folder that exists and cannot be read may hold anything.
    if (found || !listed) return true;
  }
  if (!mayHold(names, "Preferences")) return false;
  return mnemonicIn(LookPlace::in(opened, "Preferences"));
}

// The directory-entry type says regular file; where it says nothing, the entry's status does.
bool isRegular(const LookEntry& entry, LookChildren& siblings) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_REG;
  auto place = siblings.of(entry.bytes);
  if (!place) return false;
  auto status = place->status(Follow::no);
  return status && S_ISREG(status->mode);
}

// at: the path's own place, when the caller has it open already.
Finding wallets(const FileSystemPointer& fileSystem, std::string_view path, const LookPlace* at = nullptr) {
  if (auto profile = profileFolder(path); profile && profileHoldsWallet(fileSystem, *profile)) return Finding::found;

  std::optional<platform::PosixResult<LookPlace>> found;
  if (!at) {
    found = LookPlace::of(fileSystem, path);
    if (!*found) return isMissing(found->error()) ? Finding::nothing : Finding::notKnown;
  }
  const LookPlace* place = at ? at : &**found;
  auto status = place->status(Follow::no);
  if (!status) return isMissing(status.error()) ? Finding::nothing : Finding::notKnown;
  if (!S_ISDIR(status->mode)) return Finding::nothing;
  LookChildren children(*place);
  if (holdsWallet(children)) return Finding::found;

  const std::vector<std::string> parts = PathComponents::components(path);
  const std::string name = parts.empty() ? std::string() : lowered(parts.back());
  Finding answer = Finding::nothing;
  const auto end = readEntries(*place, Follow::no, [&](const LookEntry& entry) {
    if (isWalletStorage(lowered(entry.name), name)) {
      answer = Finding::found;
      return false;
    }
    if (isRegular(entry, children)) return true;
    auto child = children.of(entry.bytes);
    if (!child) {
      if (!isMissing(child.error())) noteNotKnown(answer);
      return true;
    }
    LookChildren grandchildren(*child);
    if (holdsWallet(grandchildren)) {
      answer = Finding::found;
      return false;
    }
    const auto childEnd = readEntries(*child, Follow::no, [&](const LookEntry& inner) {
      if (isRegular(inner, grandchildren)) return true;
      auto grandchild = grandchildren.of(inner.bytes);
      if (!grandchild) {
        if (!isMissing(grandchild.error())) noteNotKnown(answer);
        return true;
      }
      if (holdsWallet(*grandchild)) answer = Finding::found;
      return answer != Finding::found;
    });
    if (answer == Finding::found) return false;
    if (!childEnd) noteUnlisted(answer, childEnd.error());
    return true;
  });
  if (answer == Finding::found) return answer;
  if (!end) return unreadAnswer(end.error());
  return answer;
}

}  // namespace

std::optional<std::string> identifierDigest(std::string_view identifier) {
  const std::string text = lowered(identifier);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return std::nullopt;
  }
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::span<const std::string_view> profileStorageFolders() {
  static constexpr auto folders = std::to_array<std::string_view>({"Local Extension Settings", "IndexedDB", "extensions"});
  return folders;
}

bool isWalletStorage(std::string_view name, std::string_view parent) {
  if (parent == "local extension settings") {
    return name.size() == extensionIdentifierLength && isChromiumWallet(name);
  }
  if (parent == "indexeddb") {
    constexpr std::string_view origin = "chrome-extension_";
    if (!name.starts_with(origin)) return false;
    const std::string_view rest = name.substr(origin.size());
    if (rest.size() <= extensionIdentifierLength) return false;
    const std::string_view tail = rest.substr(extensionIdentifierLength);
    if (tail != "_0" && !tail.starts_with("_0.indexeddb.")) return false;
    return isChromiumWallet(rest.substr(0, extensionIdentifierLength));
  }
  if (parent == "extensions") {
    constexpr std::string_view package = ".xpi";
    if (!name.ends_with(package)) return false;
    return isListed(firefoxWalletDigests(), name.substr(0, name.size() - package.size()));
  }
  return false;
}

std::optional<std::string> profileFolder(std::string_view path) {
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  const auto joinedBefore = [&](std::size_t end) {
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
      out += '/';
      out += pieces[i];
    }
    return out;
  };
  for (std::size_t i = pieces.size(); i-- > 0;) {
    const std::string part = lowered(platform::Text::decodeUtf8(pieces[i]));
    if (part == "local storage" || part == "storage") {
      if (i == 0) return std::nullopt;
      return joinedBefore(i);
    }
  }
  if (pieces.size() >= 2 && lowered(platform::Text::decodeUtf8(pieces.back())) == "preferences") {
    return joinedBefore(pieces.size() - 1);
  }
  return std::nullopt;
}

bool profileHoldsWallet(const FileSystemPointer& fileSystem, std::string_view folder) {
  auto place = LookPlace::of(fileSystem, folder);
  if (!place) return !isMissing(place.error());
  return holdsWallet(*place);
}

bool fileHoldsMnemonic(const FileSystemPointer& fileSystem, std::string_view path) {
  auto place = LookPlace::of(fileSystem, path);
  if (!place) return !isMissing(place.error());
  return mnemonicIn(*place);
}

Finding lookForWallets(const FileSystemPointer& fileSystem, std::string_view path) {
  return cachedLook(fileSystem, "wallet", path, [&](std::string_view p) { return wallets(fileSystem, p); });
}

Finding lookForWallets(const LookPlace& place, std::string_view path) {
  return cachedLook(place, platform::Follow::no, "wallet",
                    [&] { return wallets(place.holder()->sharedFileSystem(), path, &place); });
}

}  // namespace vantle::ProtectedData
