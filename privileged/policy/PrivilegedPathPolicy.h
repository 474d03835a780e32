#pragma once

// For one caller, which paths the helper may touch and what it may take from each folder:
// the helper's main safety layer. Every path of a request is judged here before anything
// moves, in a fixed order, and the first failing step names the sentence the user reads.
//
// Paths are judged in two stages. The text stage (resolve, rejection, putBackRejection)
// opens no file: it checks the text, asks protected data, resolves the parent with
// realpath and checks the place against the folder lists. The open stage (openForMoving,
// openPutBackDestination) walks to the parent descriptor by descriptor, checks the place
// again against where the kernel says the open folder is, and judges the item by one
// status call that does not follow it; what it hands on is the item as judged, never the
// path text. The walks of one policy go on from the folders it opened before
// (OpenedFolders), only where each step still names that very folder.
//
// What the caller could change never widens what root may touch: the roots are taken
// only where no account but the trusted owner could have put them (PolicyRoots); the
// text stage resolves paths through the caller's own view of the file system, so a
// folder the caller cannot search answers the same whether or not anything is there; and
// the place is decided before any look reads a folder, so nothing outside every root is
// ever read for the caller.
//
// A policy is an immutable value, built per request, usable from any thread. The looks
// into folders read the whole look bound on the calling thread (ProtectedData::WholeLook)
// when there is one. Nothing here logs, throws or writes, except trashFolder, which may
// make a volume Trash when asked to.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/account/AccountTrash.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/OpenItem.h"
#include "privileged/files/OpenedFolders.h"
#include "privileged/policy/PolicyRoots.h"
#include "privileged/protected/ProtectedData.h"

namespace vantle {

class PrivilegedPathPolicy {
 public:
  // Why a path is refused, in the order of their numbers.
  enum class Rejection {
    notAbsolute,
    relativeComponent,
    controlCharacter,
    unresolvableParent,
    tooManyOpenFolders,
    outsideAllowedLocations,
    notAnApplication,
    partOfAnotherApp,
    missing,
    alreadyExists,
    protectedByFlags,
    irreplaceable,
    loadsCode,
    notALink,
    leadsSomewhere,
    startsAProgram,
  };

  // A path as the text stage resolved it.
  struct Resolved {
    std::string parent;  // the resolved parent folder, "/" for an item at the root
    std::string name;    // the last component as the request spelled it
    std::string path;    // parent and name joined with one "/"
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };

  // The fixed folder lists a standard policy is built from, each built once.
  struct StandardLists {
    std::vector<std::string> servedRoots;           // 35
    std::vector<std::string> restorableRoots;       // 6
    std::vector<std::string> applicationLocations;  // 1
    std::vector<std::string> linkFolders;           // 8
    std::vector<std::string> manifestFolders;       // 5
    std::vector<std::string> plugInFolders;         // 25
    std::vector<std::string> searchedLibraryFolders;  // 40, relative to a Library folder
  };
  [[nodiscard]] static const StandardLists& standardLists();

  // What a policy is built from. A list entry is taken only as PolicyRoots::machineRoot
  // takes it; one that is not is dropped, the others keep their order.
  struct Lists {
    std::vector<std::string> servedRoots;
    std::vector<std::string> applicationLocations;
    std::vector<std::string> restorableRoots;
    std::vector<std::string> linkFolders;
    std::vector<std::string> manifestFolders;
    std::vector<std::string> plugInFolders;
    std::vector<std::string> searchedLibraryFolders;  // relative to the home's Library
  };

  // The account a policy judges for.
  struct Account {
    std::uint32_t user = 0;
    std::string homeDirectory;  // as the account record gives it, unresolved
    // The file system with the account's own access rights (platform::actingAs), through
    // which the text stage resolves paths; null: the policy's own file system.
    std::shared_ptr<platform::FileSystem> view;
  };

  // ownToolPath is the application's own command-line tool, when the request may take a
  // link to it (taken as PolicyRoots::trustedProgram takes it); disk the system volume's
  // mount point; trustedOwner the owner of every root and the owner put-back into code
  // folders needs (root for every request).
  PrivilegedPathPolicy(std::shared_ptr<platform::FileSystem> fileSystem, Account account, const Lists& lists,
                       const std::optional<std::string>& ownToolPath, std::string disk, std::uint32_t trustedOwner);
  // The policy of a request: the standard lists, trusted owner root.
  [[nodiscard]] static PrivilegedPathPolicy standard(std::shared_ptr<platform::FileSystem> fileSystem, Account account,
                                                     const std::optional<std::string>& ownToolPath, std::string disk);

  // The text stage, against the given roots (callers pass locations()). Its looks into
  // folders come last, once the place is known to lie inside a root.
  [[nodiscard]] std::expected<Resolved, Rejection> resolve(std::string_view path,
                                                           const std::vector<std::string>& roots,
                                                           bool skipAncestorTest) const;
  // resolve against locations(), keeping only the failure. Opens nothing.
  [[nodiscard]] std::optional<Rejection> rejection(std::string_view path) const;
  // Every step of a move's judgement; the item as judged, or why not.
  [[nodiscard]] std::expected<OpenItem::Pointer, Rejection> openForMoving(std::string_view path) const;
  // Where a put-back item would go: an item with no facts in the open destination folder.
  // The place, the item's fit and whether something is there are decided before any look.
  [[nodiscard]] std::expected<OpenItem::Pointer, Rejection> openPutBackDestination(std::string_view path,
                                                                                   const OpenItem& item) const;
  // A put-back judged from recorded facts, opening nothing.
  [[nodiscard]] std::optional<Rejection> putBackRejection(std::string_view path, std::optional<std::uint32_t> owner,
                                                          std::optional<std::uint16_t> mode) const;
  // Whether putting an item with that owner and mode back to path in parent risks code
  // that could have been changed while it was in the Trash: in a code folder, or one no
  // restorable root holds, anything but what the trusted owner alone may write (for a
  // link, whose mode bits mean nothing on Linux, anything the trusted owner does not own).
  [[nodiscard]] bool risksCode(std::optional<std::uint32_t> owner, std::optional<std::uint16_t> mode,
                               std::string_view path, std::string_view parent) const;
  // The caller's Trash on the system disk (AccountTrash::trashFolder with this policy's
  // home, disk and trusted owner).
  [[nodiscard]] std::expected<DirectoryHandle::Pointer, AccountTrash::Absence> trashFolder(std::uint32_t user,
                                                                                         bool create) const;
  // The item at the path, when its folder is the Trash folder or lies within it.
  [[nodiscard]] OpenItem::Pointer openInTrash(std::string_view path, const DirectoryHandle& trash) const;

  // The sentence the user reads.
  [[nodiscard]] static std::string_view message(Rejection rejection);
  [[nodiscard]] static const std::array<Rejection, 16>& allCases();
  // The application's own command-line tool for a program inside an application bundle
  // (…/Name.app/Contents/MacOS/program gives …/Name.app/Contents/Helpers/vantle).
  [[nodiscard]] static std::optional<std::string> ownToolPath(std::string_view programPath);

  [[nodiscard]] const std::vector<std::string>& locations() const { return locations_; }
  [[nodiscard]] const std::vector<std::string>& restorable() const { return restorable_; }
  [[nodiscard]] const std::vector<std::string>& links() const { return links_; }
  [[nodiscard]] const std::vector<std::string>& manifests() const { return manifests_; }
  [[nodiscard]] const std::vector<std::string>& plugIns() const { return plugIns_; }
  [[nodiscard]] const std::vector<std::string>& applicationLocations() const { return applicationLocations_; }
  [[nodiscard]] const std::string& homeDirectory() const { return homeDirectory_; }
  // The caller's own Library, when it is one of the roots.
  [[nodiscard]] const std::optional<std::string>& homeLibrary() const { return homeLibrary_; }
  [[nodiscard]] const std::string& disk() const { return disk_; }
  [[nodiscard]] std::uint32_t trustedOwner() const { return trustedOwner_; }

 private:
  using Components = std::vector<std::string>;

  // A place that passed every check that reads no folder.
  struct Placed {
    Resolved resolved;
    std::string candidate;  // the parent and the stored (else the requested) name
  };

  // The text stage without its looks.
  [[nodiscard]] std::expected<Placed, Rejection> resolveText(std::string_view path,
                                                             const std::vector<std::string>& roots,
                                                             bool skipAncestorTest) const;
  // What the rules already asked rules (the file system) about one text: its forms, reused
  // where the candidate is that text.
  struct Asked {
    ProtectedData::Forms forms;
  };
  // The place check up to its looks: the rules on the text (asking rules through
  // fileSystem), then the roots and what each root takes.
  [[nodiscard]] std::expected<Placed, Rejection> placeOf(const std::shared_ptr<platform::FileSystem>& rules,
                                                         const std::string& requestedName,
                                                         const std::optional<std::string>& storedName,
                                                         const std::string& parent,
                                                         const std::vector<std::string>& roots,
                                                         bool skipAncestorTest, const Asked* asked = nullptr) const;
  // The looks into folders of the place check, as root; where the candidate's folder is
  // open and judged already, its entry is read there (named as stored, its own status the
  // one it was judged by).
  [[nodiscard]] std::optional<Rejection> lookInto(const std::string& candidate,
                                                  const DirectoryHandle::Pointer& folder = nullptr,
                                                  const std::string& storedName = {},
                                                  const platform::FileStatus& judged = {}) const;
  [[nodiscard]] std::expected<DirectoryHandle::Pointer, Rejection> openParent(const std::string& parent) const;

  // The caller's home keys through the view or through the policy's own file system,
  // made when first asked and kept for this policy, which is one request's, as its roots are.
  [[nodiscard]] const ProtectedData::HomeKeys& homeKeys(const std::shared_ptr<platform::FileSystem>& rules) const;
  struct KeptHomeKeys {
    std::once_flag viewOnce;
    std::once_flag ownOnce;
    ProtectedData::HomeKeys view;
    ProtectedData::HomeKeys own;
  };

  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::shared_ptr<platform::FileSystem> view_;
  std::shared_ptr<KeptHomeKeys> homeKeys_ = std::make_shared<KeptHomeKeys>();
  // The folders this policy's walks opened, which later walks of the request go on from
  // where each step still names that very folder.
  std::shared_ptr<OpenedFolders> opened_ = std::make_shared<OpenedFolders>();
  std::vector<std::string> locations_;
  std::set<Components> servedFolders_;
  std::set<Components> manifestFolders_;  // lowered, for the ancestor test
  std::vector<std::string> restorable_;
  std::vector<std::string> applicationLocations_;
  std::vector<std::string> links_;
  std::vector<std::string> manifests_;
  std::vector<std::string> plugIns_;
  std::optional<PolicyRoots::FileIdentity> ownTool_;
  std::set<Components> searchedFolders_;
  std::string homeDirectory_;
  std::optional<std::string> homeLibrary_;
  std::string disk_;
  std::uint32_t trustedOwner_ = 0;
};

}  // namespace vantle
