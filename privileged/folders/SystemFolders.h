#pragma once

// What macOS itself keeps in a Library folder: seven tables of names, one for each place
// where such names occur, each name with the proof that a macOS component owns it, and a
// matcher over the names. The proofs document the tables; no operation evaluates them,
// and only the names take part in matching.
//
// Everything here is constant: the tables and the matcher data are built once per process
// on first use (thread-safe) and read without locks from any thread afterwards.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::SystemFolders {

// The tables, each holding names that occur directly inside, in order: Library/Application
// Support, Library/Caches, Library/Logs, Library/Preferences, Library/WebKit,
// Library/Cookies, and the Library folder itself (a user's or the machine-wide one).
enum class List { applicationSupport, caches, logs, preferences, webKit, cookies, library };

[[nodiscard]] std::span<const List> allCases();

// Why a name belongs to a macOS component.
struct Proof {
  // The name belongs to the macOS component (framework, application, program, or folder
  // of the system's Library template) at that path.
  struct Part {
    std::string path;
    friend bool operator==(const Part&, const Part&) = default;
  };
  // The program or sandbox profile at path names the folder; naming is the folder as the
  // file writes it.
  struct File {
    std::string path;
    std::string naming;
    friend bool operator==(const File&, const File&) = default;
  };
  // As File, for a code image; naming may be a format ("AAProfilePicture_%@.png").
  struct Image {
    std::string path;
    std::string naming;
    friend bool operator==(const Image&, const Image&) = default;
  };
  // The inner proof, marked with the macOS major version it holds for. Never null.
  struct Through {
    std::int64_t version = 0;
    std::shared_ptr<const Proof> proof;
    friend bool operator==(const Through& a, const Through& b) {
      return a.version == b.version && *a.proof == *b.proof;
    }
  };

  std::variant<Part, File, Image, Through> value;
  friend bool operator==(const Proof&, const Proof&) = default;
};

// One name of a table with its proof. Names are unique within a table, letter case aside.
struct Row {
  std::string name;
  Proof proof;
};

// The rows of a table, in table order.
[[nodiscard]] const std::vector<Row>& table(List list);

// The name is one of the table's names, ignoring letter case (full Unicode lower-casing,
// canonically equivalent spellings equal), or matches one of its wildcard names with
// fnmatch and no flags, so "*" also matches "/" and a leading ".". An empty name is in no
// table.
[[nodiscard]] bool belongsToMacOS(std::string_view name, List list);

}  // namespace vantle::SystemFolders
