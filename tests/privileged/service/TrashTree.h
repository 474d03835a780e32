#pragma once

// A temporary folder laid out like a Mac for the move, put-back and ledger requests:
// /Applications, /Library/Caches, two homes with their Trash (ann 501, an administrator,
// and bob 502), /private/var/db for the helper's data folder, and a file outside every
// allowed place. The operations are handed factories bound to this tree and to a file
// system whose calls fail on demand; the request log is captured.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/log/LogSink.h"
#include "privileged/base/RequestLog.h"
#include "privileged/service/HelperOperations.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/StandardListsUnder.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::testing {

inline std::uint64_t inodeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class TrashTree : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kAnn = 501;
  static constexpr std::uint32_t kBob = 502;

  void SetUp() override {
    previous_ = requestLog().setSink(sink);
    for (const char* folder : {"Applications", "Library/Caches", "private/var/db"}) root.makeFolder(folder);
    for (const auto& [name, user] : {std::pair{"ann", kAnn}, std::pair{"bob", kBob}}) {
      const std::string home = root.makeFolder(std::string("Users/") + name);
      const std::string bin = root.makeFolder(std::string("Users/") + name + "/.Trash", 0700);
      ASSERT_EQ(::chown(home.c_str(), user, 20), 0);
      ASSERT_EQ(::chown(bin.c_str(), user, 20), 0);
    }
    root.writeFile("elsewhere", "x");
  }
  void TearDown() override { requestLog().setSink(previous_); }

  // An application of a few files in a folder of the tree.
  std::string application(const std::string& name, const std::string& folder = "Applications") const {
    const std::string bundle = folder + "/" + name;
    root.makeFolder(bundle + "/Contents/MacOS");
    root.writeFile(bundle + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    root.writeFile(bundle + "/Contents/MacOS/program", "#!/bin/sh\n", 0755);
    root.writeFile(bundle + "/Contents/PkgInfo", "APPL????");
    return root / bundle;
  }

  std::string homeOf(std::uint32_t account) const { return root / (account == kBob ? "Users/bob" : "Users/ann"); }
  std::string trashOf(std::uint32_t account) const { return homeOf(account) + "/.Trash"; }

  // The standard lists with every absolute folder moved under the tree's root.
  PrivilegedPathPolicy::Lists lists() const {
    return testing::standardListsUnder(root.path());
  }

  HelperOperations::AccountCheck accountCheck() const {
    return [this](std::span<const std::uint8_t>) -> std::expected<HelperRequest::Caller, HelperRefusal> {
      return HelperRequest::Caller{user, homeOf(user)};
    };
  }
  HelperOperations::PolicyFactory policyFactory() const {
    return [this](const HelperRequest::Caller& caller) {
      return PrivilegedPathPolicy(files, {caller.user, caller.homeDirectory, nullptr}, lists(), std::nullopt,
                                  root.path(), 0);
    };
  }
  HelperOperations::LedgerFactory ledgerFactory() const {
    return [this]() -> HelperLedger::Pointer {
      if (beforeLedger) beforeLedger();
      auto ledger = HelperLedger::make(folder, HelperLedger::standardMaximumEntries);
      return ledger ? *ledger : nullptr;
    };
  }
  HelperOperations::HandOver handOver() const {
    return {folder,
            [this](std::uint32_t account) -> std::optional<std::string> {
              if (account != kAnn && account != kBob) return std::nullopt;
              return homeOf(account);
            },
            root.path(), TrashMover::accountTrash(files)};
  }

  HelperOperations::MoveReply move(const std::vector<std::string>& paths,
                                   const HelperOperations::MoveSeams& seams = {}) {
    return HelperOperations::moveToTrash(user, 27, {}, paths, accountCheck(), policyFactory(), ledgerFactory(), seams);
  }
  std::optional<std::string> putBack(const std::string& trashPath, const std::string& destination) {
    return HelperOperations::putBack(user, 27, {}, trashPath, destination, accountCheck(), policyFactory(),
                                     ledgerFactory());
  }
  // The start-up sweep of this tree's staging folder.
  void sweep() const {
    const auto given = handOver();
    TrashMover::sweepAtStartUp(*folder, given.homeDirectoryOf, root.path(), given.trashOf);
  }

  std::string ledgerPath() const { return data + "/moved.plist"; }
  // The inodes the ledger holds entries about.
  std::multiset<std::uint64_t> recordedInodes() const {
    std::multiset<std::uint64_t> inodes;
    auto ledger = HelperLedger::make(folder, HelperLedger::standardMaximumEntries);
    if (!ledger) return inodes;
    const auto held = folder->hold();
    const auto entries = (*ledger)->readEntries(held);
    if (entries) {
      for (const auto& entry : *entries) inodes.insert(entry.identity.inode);
    }
    return inodes;
  }
  bool recorded(std::uint64_t inode) const { return recordedInodes().contains(inode); }

  // A fresh ledger: an inode freed by one row may come back in the next.
  void forgetEverything() const { std::filesystem::remove(ledgerPath()); }

  // Where the item with this inode is: each of the three places it may be in, by name.
  struct Places {
    std::vector<std::string> folder;   // names in its own folder
    std::vector<std::string> trash;    // names in the Trash
    std::vector<std::string> staging;  // names in the staging folder
    [[nodiscard]] std::size_t count() const { return folder.size() + trash.size() + staging.size(); }
  };
  Places placesOf(std::uint64_t inode, const std::string& folder, std::uint32_t account = kAnn) const {
    const auto named = [inode](const std::string& in) {
      std::vector<std::string> names;
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(in, error)) {
        if (inodeOf(entry.path()) == inode) names.push_back(entry.path().filename());
      }
      return names;
    };
    return {named(folder), named(trashOf(account)), named(data + "/Staging")};
  }
  // The item is in exactly one of its three places, and the ledger knows of it exactly
  // when it is in the Trash or kept in the staging folder.
  void expectSound(std::uint64_t inode, const std::string& folder, const std::string& label) const {
    const Places places = placesOf(inode, folder);
    EXPECT_EQ(places.count(), 1u) << label;
    EXPECT_EQ(recorded(inode), places.folder.empty()) << label;
  }

  std::vector<std::string> logTexts() const { return sink->texts(); }

  // Where only root may write, as the folders the tree stands for are on a Mac.
  std::unique_ptr<TemporaryFolder> closed = closedTemporaryFolder();
  TemporaryFolder& root = *closed;
  std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>();
  std::uint32_t user = kAnn;
  std::string applications = root / "Applications";
  std::string data = root / "private/var/db/com.quarnel.Vantle.Helper";
  // The tree's one data folder object, as the helper makes one at start-up.
  DataFolder::Pointer folder = DataFolder::make(files, data, ::geteuid()).value();
  std::function<void()> beforeLedger;
  std::shared_ptr<platform::CapturingSink> sink = std::make_shared<platform::CapturingSink>();

 private:
  std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace vantle::testing
