#pragma once

// The helper's data folder, one object for the process, made at start-up: the folder
// that holds the ledger file and the staging folder, the file system they are reached
// through, the account that must own them (the helper's effective user), and the one
// lock that every use of the ledger file and the staging folder takes. It also keeps what
// the ledgers opened on it (one per request) keep between requests.
//
// Work that needs the lock held takes a Held, which only hold() makes and which releases
// the lock when it ends: "with the lock held" is a type, not a comment. The lock is not
// re-entrant; a thread holding one Held must not ask for another.
//
// Nothing here is touched on the disk until asked; nothing logs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle {

class LedgerMemory;  // what ledgers keep between uses (HelperLedger)

class DataFolder {
 public:
  using Pointer = std::shared_ptr<const DataFolder>;

  static constexpr const char* standardPath = "/private/var/db/com.quarnel.Vantle.Helper";
  static constexpr const char* ledgerName = "moved.plist";
  static constexpr const char* stagingFolderName = "Staging";

  // Proof that this data folder's lock is held, for as long as it lives.
  class Held {
   public:
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    [[nodiscard]] const DataFolder& folder() const { return *folder_; }

   private:
    friend class DataFolder;
    explicit Held(const DataFolder& folder) : folder_(&folder), lock_(folder.lock_) {}
    const DataFolder* folder_;
    std::unique_lock<std::mutex> lock_;
  };

  // The data folder at path (absolute, below "/"), owned by owner; EINVAL for any other
  // path. Nothing is touched on the disk.
  [[nodiscard]] static platform::PosixResult<Pointer> make(std::shared_ptr<platform::FileSystem> fileSystem,
                                                           std::string path, std::uint32_t owner);

  // Waits for the lock and holds it until the Held ends.
  [[nodiscard]] Held hold() const { return Held(*this); }

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string ledgerPath() const { return path_ + "/" + ledgerName; }
  [[nodiscard]] std::uint32_t owner() const { return owner_; }
  [[nodiscard]] const std::shared_ptr<platform::FileSystem>& fileSystem() const { return fileSystem_; }

  // Whether a Held is this folder's own.
  [[nodiscard]] bool isHeldBy(const Held& held) const { return &held.folder() == this; }

  // The staging folder, the data folder and it each reached from "/" without following a
  // link; made (0o700) first when make is set. Both must be private folders of the owner
  // (PrivateFolder): ELOOP for a link, ENOTDIR for anything else, EPERM otherwise.
  [[nodiscard]] platform::PosixResult<DirectoryHandle::Pointer> openStagingFolder(const Held& held, bool make) const;

  // What the ledgers of this folder keep between uses; made by the first ledger.
  [[nodiscard]] std::shared_ptr<LedgerMemory>& ledgerMemory(const Held& held) const;

 private:
  struct Made {};

 public:
  DataFolder(Made, std::shared_ptr<platform::FileSystem> fileSystem, std::string path, std::uint32_t owner)
      : fileSystem_(std::move(fileSystem)), path_(std::move(path)), owner_(owner) {}
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

 private:
  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::string path_;
  std::uint32_t owner_;
  mutable std::mutex lock_;
  mutable std::shared_ptr<LedgerMemory> ledgerMemory_;
};

}  // namespace vantle
