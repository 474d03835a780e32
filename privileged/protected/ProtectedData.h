#pragma once

// The path rules of protected data: which items hold data that nothing could bring back,
// so that the helper never moves them or any folder above them. Keychains, mail,
// messages, photo and media libraries, notes of Apple apps, wallets and key stores,
// developer credentials, cloud-synced folders, items macOS owns, items in a volume's
// Trash. The rules fail towards protection: a path that cannot be standardized or
// resolved still counts in every form that could be made.
//
// Every rule is judged on every form of the path (pathForms): as given, standardized, with
// its links resolved, each with and without the "/private" that /var, /tmp and /etc lie
// in, lower-cased. Comparisons are made on lower-cased text in canonical composition.
// Nothing here writes anything; only the forms, the home keys and the trees ask the file system (realpath,
// through the FileSystem handed in). The lists are immutable after a thread-safe
// one-time construction; the map of home trees is the only shared mutable state, behind
// one lock. Every function may be called from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/FileSystem.h"

namespace vantle::ProtectedData {

// Paths relative to a home folder, in four groups, and all 166 of them.
[[nodiscard]] std::span<const std::string_view> personalData();      // 35
[[nodiscard]] std::span<const std::string_view> developerSecrets();  // 4
[[nodiscard]] std::span<const std::string_view> walletPaths();       // 121
[[nodiscard]] std::span<const std::string_view> cloudData();         // 6
[[nodiscard]] std::span<const std::string_view> homeList();          // 166
// Beginnings of the names that are protected directly inside a home's Library/Caches.
[[nodiscard]] std::span<const std::string_view> cacheBeginnings();
// Absolute paths protected with everything inside them.
[[nodiscard]] std::span<const std::string_view> systemList();
// Group containers of Apple Configurator, whose firmware downloads may go.
[[nodiscard]] std::span<const std::string_view> configuratorGroups();
// Folders of /Library where an Apple identifier, or a macOS-owned name, marks Apple's items.
[[nodiscard]] std::span<const std::string_view> appleOwnedLibraryFolders();
// The folders "/private" holds and the root folder links to.
[[nodiscard]] std::span<const std::string_view> privateFolders();
// For callers outside the helper's refusal path: a home's dot files, and its standard folders.
[[nodiscard]] std::span<const std::string_view> dotFiles();     // 19
[[nodiscard]] std::span<const std::string_view> homeFolders();  // 9

// One node of the tree of protected paths of a home.
struct Branch {
  bool endsATree = false;               // a protected path ends here: this and all below it
  std::vector<std::string> beginnings;  // a child whose name begins so is protected, and all below it
  std::map<std::string, Branch, std::less<>> next;  // by lower-cased component
};

// The protected paths of one home as a tree from "/", and the folders above them.
struct Trees {
  Branch root;
  std::set<std::vector<std::string>> ancestors;  // component lists, lower-cased
};

// Every lower-cased way of writing the path.
[[nodiscard]] std::set<std::string> pathForms(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                              std::string_view path);

// One path's forms (pathForms, in its order) with their components, made once through one
// file system so that every rule judging that text reads the same forms. Plain data.
struct Forms {
  struct Form {
    std::string text;
    std::vector<std::string> components;
  };
  std::string path;  // the text they are the forms of
  std::vector<Form> forms;
};
[[nodiscard]] Forms formsOf(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path);

// The caller's home as the rules compare it: as written (standardized) and, where it
// passes through a link, as resolved. Plain data, made through one file system.
struct HomeKeys {
  std::vector<std::string> keys;
};
[[nodiscard]] HomeKeys homeKeysOf(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view home);

// The name is Apple's: "com.apple." after an optional ten-character team prefix and an
// optional "group.", "groups." or "systemgroup." (letter case aside).
[[nodiscard]] bool isAppleIdentifier(std::string_view name);

// The tree of a home (standardized, lower-cased), built once and kept while at most 32
// homes are: a new home arriving at a full map empties it first.
[[nodiscard]] std::shared_ptr<const Trees> treesFor(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                    std::string_view home);
// How many home trees are kept now; for tests.
[[nodiscard]] std::size_t keptTreeCount();
// The lower-cased components lie at or below a protected path of the tree.
[[nodiscard]] bool isTreeMember(const Trees& trees, const std::vector<std::string>& components);

// A list rule holds for some form of the path. home is the requesting account's home
// folder, whose tree judges the path in the home's written and its resolved spelling alike;
// paths in other homes under /Users are judged by their own home's tree.
[[nodiscard]] bool isProtected(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
                               std::string_view home);
// Some form of the path lies above protected data (the root, a home, its Library, …).
[[nodiscard]] bool holdsProtected(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
                                  std::string_view home);
// Some form of the path lies in an app container's Data/Documents folder.
[[nodiscard]] bool isContainerDocuments(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                        std::string_view path);
// The same three on forms and home keys made already through the same file system (which
// answers the few questions the rules still ask: other homes' trees, Mail plug-ins).
[[nodiscard]] bool isProtected(const std::shared_ptr<platform::FileSystem>& fileSystem, const Forms& forms,
                               const HomeKeys& home);
[[nodiscard]] bool holdsProtected(const std::shared_ptr<platform::FileSystem>& fileSystem, const Forms& forms,
                                  const HomeKeys& home);
[[nodiscard]] bool isContainerDocuments(const Forms& forms);
// The path is exactly one of dotFiles in that home (not something inside one).
[[nodiscard]] bool isDotFile(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path,
                             std::string_view home);

}  // namespace vantle::ProtectedData
