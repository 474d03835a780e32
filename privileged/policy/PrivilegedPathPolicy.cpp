/*
 * Judges whether a path named by a caller may be moved to the Trash or put back from it, and opens
 * the ones that may. resolveText first judges the text through the caller's view; the open stage
 * then opens the parent folder and has placeOf judge again, this time on the path the kernel
 * reports for that folder. placeOf applies the rules that depend on location, and lookInto
 * examines the item's contents once the place is accepted. rejection and putBackRejection give
 * answers without opening the parent, so opening can still fail after they find no objection. The
 * folder lists are settled in the constructor and only read afterwards.
 */
#include "privileged/policy/PrivilegedPathPolicy.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/posix/ActingFileSystem.h"
#include "platform/text/Text.h"
#include "privileged/base/DeclarationOrder.h"
#include "privileged/base/PathComponents.h"
#include "privileged/folders/CommandFolders.h"
#include "privileged/folders/LibraryFolder.h"
#include "privileged/folders/NativeMessagingFolder.h"
#include "privileged/folders/NativeMessagingManifest.h"
#include "privileged/protected/FolderLooks.h"
#include "privileged/protected/LoweredText.h"
#include "privileged/protected/ProtectedData.h"
#include "privileged/protected/Wallets.h"
#include "privileged/protected/WholeLook.h"

namespace vantle {
namespace {

using Rejection = PrivilegedPathPolicy::Rejection;
using platform::Follow;

struct Sentence {
  Rejection rejection;
  std::string_view text;
};
// Row i must belong to the Rejection whose value is i, because message() uses the value as an
// index. The assertions below tie the table to that order and to its length, so a new case needs
// its row in the matching place.
constexpr Sentence kSentences[] = {
    {Rejection::notAbsolute, "That isn\u2019t a full path."},
    {Rejection::relativeComponent, "The path has a . or .. in it."},
    {Rejection::controlCharacter, "The path holds a character no real name has."},
    {Rejection::unresolvableParent, "The folder it\u2019s in couldn\u2019t be found."},
    {Rejection::tooManyOpenFolders, "Vantle\u2019s helper had too many folders open at once. Try again."},
    {Rejection::outsideAllowedLocations, "It is outside the folders Vantle\u2019s helper may touch."},
    {Rejection::notAnApplication, "Vantle removes only apps from that folder."},
    {Rejection::partOfAnotherApp, "It is part of another app, and Vantle removes only whole apps from that folder."},
    {Rejection::missing, "It isn\u2019t there anymore."},
    {Rejection::alreadyExists, "Something is there already."},
    {Rejection::protectedByFlags, "macOS marks it as protected."},
    {Rejection::irreplaceable, "It holds something nothing could bring back, so Vantle never moves it."},
    {Rejection::loadsCode,
     "It could have changed while it was in the Trash, and code is loaded from that folder, so Vantle\u2019s helper "
     "puts back only what is root\u2019s alone. You can drag it back out in Finder."},
    {Rejection::notALink, "Vantle removes only links from that folder."},
    {Rejection::leadsSomewhere,
     "It is a link that still leads to something on this Mac, and from that folder the Vantle helper removes only "
     "links that lead nowhere."},
    {Rejection::startsAProgram, "From that folder, Vantle removes only what starts a program that is no longer there."},
};
static_assert(std::size(kSentences) == 16);
static_assert(DeclarationOrder::holds(kSentences, [](const Sentence& row) { return row.rejection; }));

// The lower-cased components, in the one form protected data compares.
std::vector<std::string> loweredComponents(std::string_view path) {
  return PathComponents::components(ProtectedData::lowered(path));
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Compares whole components, so "/library/app" is no prefix of "/library/application support".
// Equal lists count as a prefix. The size test must come first, since std::equal reads as many
// elements from list as prefix has.
bool beginsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
  return prefix.size() <= list.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}

// The errors that show a link leads nowhere: a missing name, a non-folder in the middle of the
// path, or a loop of links. Any other error leaves the question open.
bool isNowhere(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

}  // namespace

// ---- Lists and construction ----------------------------------------------------------

const PrivilegedPathPolicy::StandardLists& PrivilegedPathPolicy::standardLists() {
  static const StandardLists lists = [] {
    StandardLists out;
    const auto inLibrary = [](LibraryFolder folder) { return "/Library/" + std::string(rawValue(folder)); };
    out.servedRoots.push_back("/Applications");
    for (const LibraryFolder folder : LibraryFolders::machineFolders()) out.servedRoots.push_back(inLibrary(folder));
    for (const LibraryFolder folder : LibraryFolders::plugInFolders()) out.servedRoots.push_back(inLibrary(folder));
    // Spelled with "/private" because "/var" is a link on macOS, and a root is only accepted when
    // it is reached without following one.
    out.servedRoots.push_back("/private/var/db/receipts");
    // risksCode lets an item back into these whoever owns it, unless the place is also a plug-in
    // or manifest folder. Adding a folder here therefore relaxes the owner and mode test for
    // everything below it.
    out.restorableRoots = {"/Applications",       "/Library/Application Support", "/Library/Caches",
                           "/Library/Logs",       "/Library/Preferences",         "/private/var/db/receipts"};
    out.applicationLocations = {"/Applications"};
    const auto& links = CommandFolders::linkFolders();
    out.linkFolders.assign(links.begin(), links.end());
    for (const NativeMessagingFolder& folder : NativeMessagingFolder::machineHostFolders()) {
      out.manifestFolders.push_back("/Library/" + folder.path);
    }
    for (const LibraryFolder folder : LibraryFolders::plugInFolders()) out.plugInFolders.push_back(inLibrary(folder));
    // Relative names, unlike the full paths in the other lists: the constructor joins them to the
    // account's own Library.
    for (const LibraryFolder folder : LibraryFolders::userFolders()) {
      out.searchedLibraryFolders.emplace_back(rawValue(folder));
    }
    for (const LibraryFolder folder : LibraryFolders::plugInFolders()) {
      out.searchedLibraryFolders.emplace_back(rawValue(folder));
    }
    return out;
  }();
  return lists;
}

// view_ falls back to fileSystem_ when the account brings no view, so fileSystem_ has to be
// declared before view_ in the class. Roots that fail their checks are dropped silently, and
// requests there are later answered as outside the allowed locations.
PrivilegedPathPolicy::PrivilegedPathPolicy(std::shared_ptr<platform::FileSystem> fileSystem, Account account,
                                           const Lists& lists, const std::optional<std::string>& ownToolPath,
                                           std::string disk, std::uint32_t trustedOwner)
    : fileSystem_(std::move(fileSystem)),
      view_(account.view ? std::move(account.view) : fileSystem_),
      homeDirectory_(std::move(account.homeDirectory)),
      disk_(std::move(disk)),
      trustedOwner_(trustedOwner) {
  const auto& fs = fileSystem_;
  // The lists share most of their folders: each is taken once for all of them.
  std::vector<std::vector<std::string>> taken =
      PolicyRoots::machineRootLists(fs,
                                    {&lists.linkFolders, &lists.manifestFolders, &lists.plugInFolders,
                                     &lists.applicationLocations, &lists.servedRoots, &lists.restorableRoots},
                                    trustedOwner_);
  // The indexes follow the order of the lists in the call above; reordering one without the other
  // would give folders the wrong rules.
  links_ = std::move(taken[0]);
  manifests_ = std::move(taken[1]);
  plugIns_ = std::move(taken[2]);
  applicationLocations_ = std::move(taken[3]);
  homeLibrary_ = PolicyRoots::homeLibrary(fs, homeDirectory_, account.user, trustedOwner_);

  std::vector<std::string> served = std::move(taken[4]);
  // As a served root the account's Library makes items below it eligible, while the Library itself
  // stays put: it is not strictly inside itself.
  if (homeLibrary_) served.push_back(*homeLibrary_);
  for (const std::string& root : served) servedFolders_.insert(loweredComponents(root));
  for (const std::string& folder : manifests_) manifestFolders_.insert(loweredComponents(folder));
  // Order matters here: placeOf settles on the first root that holds the candidate, so served
  // roots are matched before link and manifest folders.
  locations_ = served;
  locations_.insert(locations_.end(), links_.begin(), links_.end());
  locations_.insert(locations_.end(), manifests_.begin(), manifests_.end());

  restorable_ = std::move(taken[5]);
  if (homeLibrary_) restorable_.push_back(*homeLibrary_);

  // Stays empty when no path is given or the file fails the check. Links to the tool are then
  // refused like other links that still lead somewhere.
  if (ownToolPath) ownTool_ = PolicyRoots::trustedProgram(fs, *ownToolPath, trustedOwner_);
  // Not checked one by one: folders that do not exist yet are searched folders too. A
  // Library that is no root of the caller's has nothing to search: nothing in it is served.
  if (homeLibrary_) {
    for (const std::string& relative : lists.searchedLibraryFolders) {
      searchedFolders_.insert(loweredComponents(*homeLibrary_ + "/" + relative));
    }
  }
}

PrivilegedPathPolicy PrivilegedPathPolicy::standard(std::shared_ptr<platform::FileSystem> fileSystem, Account account,
                                                    const std::optional<std::string>& ownToolPath, std::string disk) {
  const StandardLists& standard = standardLists();
  const Lists lists{standard.servedRoots,     standard.applicationLocations, standard.restorableRoots,
                    standard.linkFolders,     standard.manifestFolders,      standard.plugInFolders,
                    standard.searchedLibraryFolders};
  // The last argument is the trusted owner: user id 0, which is root.
  return PrivilegedPathPolicy(std::move(fileSystem), std::move(account), lists, ownToolPath, std::move(disk), 0);
}

// ---- The text stage ------------------------------------------------------------------

std::expected<PrivilegedPathPolicy::Placed, Rejection> PrivilegedPathPolicy::resolveText(
    std::string_view path, const std::vector<std::string>& roots, bool skipAncestorTest) const {
  if (!path.starts_with('/')) return std::unexpected(Rejection::notAbsolute);
  // Every file call below goes through the caller's view: its credentials are taken once.
  const platform::ActingScope acting(*view_);
  // A name on the system volume is always UTF-8; bytes that are not would be judged as
  // one text and acted on as another.
  if (PathComponents::hasControlCharacter(path) || !platform::Text::isValidUtf8(path)) {
    return std::unexpected(Rejection::controlCharacter);
  }
  // Each text's forms are made once and read by every rule after.
  const ProtectedData::HomeKeys& home = homeKeys(view_);
  const Asked asked{ProtectedData::formsOf(view_, path)};
  // Tested on the path as asked, before any link in it is resolved. placeOf tests again on the
  // resolved path, which can be a different text.
  if (ProtectedData::isProtected(view_, asked.forms, home)) return std::unexpected(Rejection::irreplaceable);
  std::vector<std::string> components = PathComponents::components(path);
  // A path made only of slashes has no components and gets the same answer as one with "." or
  // "..".
  if (components.empty() ||
      std::any_of(components.begin(), components.end(), [](const std::string& c) { return c == "." || c == ".."; })) {
    return std::unexpected(Rejection::relativeComponent);
  }
  // Resolved as the caller: a folder the caller may not search gives the same answer
  // whether or not anything lies below it.
  auto parent = view_->realPath(PathComponents::parentPath(components));
  if (!parent) return std::unexpected(Rejection::unresolvableParent);
  const std::string& name = components.back();
  std::optional<std::string> storedName;
  if (view_->storedName(platform::workingFolder(), PathComponents::childPath(*parent, name))) storedName = name;
  return placeOf(view_, name, storedName, *parent, roots, skipAncestorTest, &asked);
}

// Makes the keys once per file system, on first use; call_once makes other threads wait until they
// are ready. When no separate view was given, view_ and fileSystem_ are the same pointer and the
// first branch serves both. Any rules other than view_ get the keys made with fileSystem_.
const ProtectedData::HomeKeys& PrivilegedPathPolicy::homeKeys(
    const std::shared_ptr<platform::FileSystem>& rules) const {
  KeptHomeKeys& kept = *homeKeys_;
  if (rules == view_) {
    std::call_once(kept.viewOnce, [&] { kept.view = ProtectedData::homeKeysOf(view_, homeDirectory_); });
    return kept.view;
  }
  std::call_once(kept.ownOnce, [&] { kept.own = ProtectedData::homeKeysOf(fileSystem_, homeDirectory_); });
  return kept.own;
}

// Runs the text stage and then the looks. The acting scope belongs to resolveText and has ended by
// the time lookInto runs, which reads through fileSystem_ and not the caller's view.
std::expected<PrivilegedPathPolicy::Resolved, Rejection> PrivilegedPathPolicy::resolve(
    std::string_view path, const std::vector<std::string>& roots, bool skipAncestorTest) const {
  auto placed = resolveText(path, roots, skipAncestorTest);
  if (!placed) return std::unexpected(placed.error());
  if (auto looked = lookInto(placed->candidate)) return std::unexpected(*looked);
  return std::move(placed->resolved);
}

std::expected<PrivilegedPathPolicy::Placed, Rejection> PrivilegedPathPolicy::placeOf(
    const std::shared_ptr<platform::FileSystem>& rules, const std::string& requestedName,
    const std::optional<std::string>& storedName, const std::string& parent, const std::vector<std::string>& roots,
    bool skipAncestorTest, const Asked* asked) const {
  // The stored name is the one judged, when there is one. If "tool.app" is asked for and the
  // folder holds "Tool.app", the rules see "Tool.app", while the result below keeps the requested
  // spelling. value_or returns a copy, which the reference keeps alive.
  const std::string& name = storedName.value_or(requestedName);
  std::string candidate = PathComponents::childPath(parent, name);
  const auto irreplaceable = std::unexpected(Rejection::irreplaceable);

  const ProtectedData::HomeKeys& home = homeKeys(rules);
  std::optional<ProtectedData::Forms> made;
  // The forms made for the asked path serve again only if resolving changed nothing. After a link
  // in the parent, for instance, the candidate differs and needs forms of its own.
  if (!asked || asked->forms.path != candidate) made = ProtectedData::formsOf(rules, candidate);
  const ProtectedData::Forms& forms = made ? *made : asked->forms;
  if (ProtectedData::isProtected(rules, forms, home)) return irreplaceable;
  const std::vector<std::string> lowered = loweredComponents(candidate);
  // A searched folder itself never moves, whatever skipAncestorTest says; the items in it are not
  // stopped by this test.
  if (searchedFolders_.contains(lowered)) return irreplaceable;
  if (ProtectedData::isContainerDocuments(forms)) return irreplaceable;
  if (ProtectedData::holdsProtected(rules, forms, home)) return irreplaceable;

  // The place before any look: nothing outside every root is read for the caller.
  const auto root = std::find_if(roots.begin(), roots.end(), [&candidate](const std::string& r) {
    // Strictly inside, so a root is never a candidate within itself: "/Applications" does not
    // match the root "/Applications".
    return PathComponents::isStrictlyInside(candidate, r);
  });
  if (root == roots.end()) return std::unexpected(Rejection::outsideAllowedLocations);

  // Skipped only when a folder is being put back. For a manifest folder "/Library/Application
  // Support/Vendor/Hosts", moving "/Library/Application Support/Vendor" is refused here, since its
  // three components begin the folder's four.
  if (!skipAncestorTest) {
    // Never a folder that holds searched, served or manifest folders.
    for (const Components& searched : searchedFolders_) {
      // Needs a strictly longer path, because an exact match was already answered above. The
      // served and manifest loops below have no such earlier test and so accept equality too.
      if (searched.size() > lowered.size() && beginsWith(searched, lowered)) return irreplaceable;
    }
    for (const Components& served : servedFolders_) {
      if (beginsWith(served, lowered)) return irreplaceable;
    }
    for (const Components& manifests : manifestFolders_) {
      if (beginsWith(manifests, lowered)) return irreplaceable;
    }
  }
  // Only direct entries of a link folder qualify, not anything in a folder below it.
  if (contains(links_, *root) && parent != *root) return std::unexpected(Rejection::outsideAllowedLocations);
  // Reached for a manifest folder only when the ancestor test was skipped; otherwise the loop
  // above has already refused it.
  if (contains(manifests_, candidate)) return std::unexpected(Rejection::outsideAllowedLocations);
  // Goes through every manifest folder and ignores *root, because a manifest folder may lie inside
  // a wider served root that was matched first. As with links, only direct entries qualify.
  for (const std::string& manifests : manifests_) {
    if (PathComponents::isStrictlyInside(candidate, manifests) && parent != manifests) {
      return std::unexpected(Rejection::outsideAllowedLocations);
    }
  }
  if (contains(applicationLocations_, *root)) {
    if (!PathComponents::isApplication(name)) return std::unexpected(Rejection::notAnApplication);
    const std::vector<std::string> parentComponents = PathComponents::components(parent);
    const std::size_t rootDepth = PathComponents::components(*root).size();
    // Starts below the root and looks for an app among the folders in between.
    // "/Applications/Tools/A.app" passes, as "Tools" is no app;
    // "/Applications/A.app/Contents/B.app" is refused at "A.app". The min keeps the start within
    // the list.
    for (std::size_t i = std::min(rootDepth, parentComponents.size()); i < parentComponents.size(); ++i) {
      if (PathComponents::isApplication(parentComponents[i])) return std::unexpected(Rejection::partOfAnotherApp);
    }
  }
  // Two spellings leave here: Resolved carries the requested name, used to reach the entry, and
  // candidate the stored one, used for the looks.
  return Placed{Resolved{parent, requestedName, PathComponents::childPath(parent, requestedName)},
                std::move(candidate)};
}

// Returns nothing when no look objects. Both branches run the same four looks in the same order
// and differ in how three of them reach the item: through the open folder, or by path from "/". A
// look added to one branch belongs in the other as well. Anything but Finding::nothing refuses the
// item, and the first refusal ends the search.
std::optional<Rejection> PrivilegedPathPolicy::lookInto(const std::string& candidate,
                                                        const DirectoryHandle::Pointer& folder,
                                                        const std::string& storedName,
                                                        const platform::FileStatus& judged) const {
  if (folder) {
    // The folder the place check judged, read where it is rather than found again from "/",
    // the entry known by the status it was judged by.
    const auto place = ProtectedData::LookPlace::in(folder, storedName, judged);
    if (ProtectedData::containerHoldsDocuments(fileSystem_, candidate) ||
        ProtectedData::lookForWork(place, candidate) != ProtectedData::Finding::nothing ||
        ProtectedData::lookForLibraries(place) != ProtectedData::Finding::nothing ||
        ProtectedData::lookForWallets(place, candidate) != ProtectedData::Finding::nothing) {
      return Rejection::irreplaceable;
    }
    return std::nullopt;
  }
  // Where a look cannot tell, the item stays.
  if (ProtectedData::containerHoldsDocuments(fileSystem_, candidate) ||
      ProtectedData::lookForWork(fileSystem_, candidate) != ProtectedData::Finding::nothing ||
      ProtectedData::lookForLibraries(fileSystem_, candidate) != ProtectedData::Finding::nothing ||
      ProtectedData::lookForWallets(fileSystem_, candidate) != ProtectedData::Finding::nothing) {
    return Rejection::irreplaceable;
  }
  return std::nullopt;
}

// A quick answer for an item that would be moved. It does not check for flags, link targets or
// manifests, nor whether the item is there, so openForMoving may still refuse a path that passes
// here.
std::optional<Rejection> PrivilegedPathPolicy::rejection(std::string_view path) const {
  auto resolved = resolve(path, locations_, false);
  if (resolved) return std::nullopt;
  return resolved.error();
}

// ---- The open stage ------------------------------------------------------------------

std::expected<DirectoryHandle::Pointer, Rejection> PrivilegedPathPolicy::openParent(const std::string& parent) const {
  auto handle = opened_->openPath(fileSystem_, parent);
  if (handle) return *handle;
  const int code = handle.error().code();
  // Running out of descriptors, in the whole system or in this process, can pass, so it gets an
  // answer that invites another try. Other failures are reported as a parent that could not be
  // found.
  if (code == ENFILE || code == EMFILE) return std::unexpected(Rejection::tooManyOpenFolders);
  return std::unexpected(Rejection::unresolvableParent);
}

// Once the parent is open, the entry is read through that handle and not found again by its full
// path, so replacing a folder higher up cannot redirect the request. The status taken early serves
// all later steps: the identity check, the looks, the flags, the type tests and the returned item.
std::expected<OpenItem::Pointer, Rejection> PrivilegedPathPolicy::openForMoving(std::string_view path) const {
  // The looks wait for the place the kernel reports for the open parent.
  const auto text = resolveText(path, locations_, false);
  if (!text) return std::unexpected(text.error());
  const auto parent = openParent(text->resolved.parent);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = text->resolved.name;
  const auto status = (*parent)->statEntry(name);
  if (!status) return std::unexpected(Rejection::missing);
  // The entry named now must be the entry whose status was read.
  const auto stored = fileSystem_->storedName((*parent)->descriptor(), name);
  if (!stored || stored->device != status->device || stored->inode != status->inode) {
    return std::unexpected(Rejection::missing);
  }
  // The folder may have been moved since the text was resolved. The rules are applied again to
  // where it is now, with the helper's own file system in place of the caller's view.
  const auto where = (*parent)->currentPath();
  if (!where) return std::unexpected(Rejection::unresolvableParent);
  const auto place = placeOf(fileSystem_, name, stored->name, *where, locations_, false);
  if (!place) return std::unexpected(place.error());
  if (auto looked = lookInto(place->candidate, *parent, stored->name, *status)) return std::unexpected(*looked);
  const Resolved* placed = &place->resolved;

  if (status->immutable || status->appendOnly) return std::unexpected(Rejection::protectedByFlags);
  if (contains(links_, placed->parent)) {
    if (!S_ISLNK(status->mode)) return std::unexpected(Rejection::notALink);
    // Follows the link. A target that can be reached refuses the move, unless it is the helper's
    // own tool, recognised by device and inode and so independent of how the link spells the path.
    const auto target = fileSystem_->statusAt((*parent)->descriptor(), name, Follow::yes);
    if (target) {
      const bool ownTool = ownTool_ && ownTool_->device == target->device && ownTool_->inode == target->inode;
      if (!ownTool) return std::unexpected(Rejection::leadsSomewhere);
    } else if (!isNowhere(target.error().code())) {
      return std::unexpected(Rejection::leadsSomewhere);
    }
  }
  auto item = OpenItem::described(*parent, name, placed->path, *status);
  // Comes last because the check works on the described item. It applies only to entries directly
  // in a manifest folder.
  if (contains(manifests_, placed->parent) && !NativeMessagingManifest::startsMissingProgram(*item, *status)) {
    return std::unexpected(Rejection::startsAProgram);
  }
  return item;
}

// Judges the place an item from the Trash would return to, with the item's own owner and mode
// deciding the type and code rules. An item whose mode is unknown is treated as no folder and no
// link, so the ancestor test applies and link folders refuse it.
std::expected<OpenItem::Pointer, Rejection> PrivilegedPathPolicy::openPutBackDestination(std::string_view path,
                                                                                         const OpenItem& item) const {
  const bool skipAncestorTest = item.mode() && S_ISDIR(*item.mode());
  // Every look waits until the place is known and nothing is there: a look into a folder
  // that is there already could only ever end in alreadyExists.
  const auto text = resolveText(path, locations_, skipAncestorTest);
  if (!text) return std::unexpected(text.error());
  const auto parent = openParent(text->resolved.parent);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = text->resolved.name;
  std::optional<std::string> storedName;
  // Normally empty, as the destination should be free; placeOf then judges the requested name. If
  // something is there, its stored name is judged instead.
  if (auto stored = fileSystem_->storedName((*parent)->descriptor(), name)) storedName = stored->name;
  const auto where = (*parent)->currentPath();
  if (!where) return std::unexpected(Rejection::unresolvableParent);
  const auto place = placeOf(fileSystem_, name, storedName, *where, locations_, skipAncestorTest);
  if (!place) return std::unexpected(place.error());
  const Resolved& placed = place->resolved;

  if (contains(links_, placed.parent) && !(item.mode() && S_ISLNK(*item.mode()))) {
    return std::unexpected(Rejection::notALink);
  }
  // Uses the parent path the kernel reported, so a folder moved in the meantime is judged by where
  // it is now.
  if (risksCode(item.owner(), item.mode(), placed.path, placed.parent)) return std::unexpected(Rejection::loadsCode);
  // A status that can be read means the name is taken, so an existing item is not overwritten.
  if ((*parent)->statEntry(name)) return std::unexpected(Rejection::alreadyExists);
  if (auto looked = lookInto(place->candidate)) return std::unexpected(*looked);
  return OpenItem::notYetExisting(*parent, name);
}

// The answer openPutBackDestination would give as far as the text can tell, with owner and mode
// supplied by the caller. The parent is not opened and the name is not checked for being free, so
// alreadyExists never comes from here.
std::optional<Rejection> PrivilegedPathPolicy::putBackRejection(std::string_view path,
                                                                std::optional<std::uint32_t> owner,
                                                                std::optional<std::uint16_t> mode) const {
  const bool skipAncestorTest = mode && S_ISDIR(*mode);
  const auto text = resolveText(path, locations_, skipAncestorTest);
  if (!text) return text.error();
  const Resolved& resolved = text->resolved;
  if (contains(links_, resolved.parent) && !(mode && S_ISLNK(*mode))) return Rejection::notALink;
  if (risksCode(owner, mode, resolved.path, resolved.parent)) return Rejection::loadsCode;
  return lookInto(text->candidate);
}

// True means the item must not go back. Owner 501 with mode 0644 may return to "/Library/Caches"
// but not to a plug-in folder; there the trusted owner with 0755 passes, since 0755 & 022 is 0,
// and with 0775 fails. An unknown owner or mode counts against the item.
bool PrivilegedPathPolicy::risksCode(std::optional<std::uint32_t> owner, std::optional<std::uint16_t> mode,
                                     std::string_view path, std::string_view parent) const {
  // A manifest folder counts only for its direct entries, a plug-in folder at any depth.
  const bool codeFolder =
      contains(manifests_, parent) ||
      std::any_of(plugIns_.begin(), plugIns_.end(),
                  [path](const std::string& plugIns) { return PathComponents::isStrictlyInside(path, plugIns); });
  const bool restorable =
      std::any_of(restorable_.begin(), restorable_.end(),
                  [path](const std::string& root) { return PathComponents::isStrictlyInside(path, root); });
  // Being a code folder outweighs being restorable, which matters for a manifest folder that lies
  // inside a restorable root.
  if (restorable && !codeFolder) return false;
  // Code, or a folder no list vouches for: only what is root's alone goes back. A link's
  // own mode is always 0777 on Linux and grants nothing, so for a link only its owner counts.
  const bool rootsAlone = owner && mode && *owner == trustedOwner_ && (S_ISLNK(*mode) || (*mode & 022) == 0);
  return !rootsAlone;
}

std::expected<DirectoryHandle::Pointer, AccountTrash::Absence> PrivilegedPathPolicy::trashFolder(std::uint32_t user,
                                                                                               bool create) const {
  return AccountTrash::trashFolder(fileSystem_, homeDirectory_, disk_, trustedOwner_, user, create);
}

// The item is opened first and then judged by the path of its opened parent, not by the text
// passed in. The parent may be the Trash itself or a folder in it. An item that cannot be opened
// and one outside the Trash both give nullptr.
OpenItem::Pointer PrivilegedPathPolicy::openInTrash(std::string_view path, const DirectoryHandle& trash) const {
  auto item = OpenItem::openPath(fileSystem_, path);
  if (!item || !PathComponents::isInside((*item)->parent()->path(), trash.path())) return nullptr;
  return *item;
}

// ---- Sentences and the own tool -------------------------------------------------------

std::string_view PrivilegedPathPolicy::message(Rejection rejection) {
  return kSentences[static_cast<std::size_t>(rejection)].text;
}

// Casts 0 to 15 to Rejection, which relies on the enum counting up from 0 without gaps. The 16
// matches the asserted length of kSentences, so the two change together.
const std::array<Rejection, 16>& PrivilegedPathPolicy::allCases() {
  static constexpr std::array<Rejection, 16> cases = [] {
    std::array<Rejection, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Rejection>(i);
    return out;
  }();
  return cases;
}

// Works on text alone; whether the tool exists and can be trusted is tested by the constructor.
// "/Applications/X.app/Contents/MacOS/x" has five components, of which the first three are kept,
// giving "/Applications/X.app/Contents/Helpers/vantle". The n < 4 test must come first, as the
// indexes below it would wrap around.
std::optional<std::string> PrivilegedPathPolicy::ownToolPath(std::string_view programPath) {
  const std::vector<std::string> components = PathComponents::components(programPath);
  const std::size_t n = components.size();
  if (n < 4 || components[n - 2] != "MacOS" || components[n - 3] != "Contents" ||
      !PathComponents::isApplication(components[n - 4])) {
    return std::nullopt;
  }
  std::string tool;
  for (std::size_t i = 0; i + 2 < n; ++i) tool += "/" + components[i];
  return tool + "/Helpers/vantle";
}

}  // namespace vantle
