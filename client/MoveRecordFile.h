#pragma once

// Where one account's MoveRecord lives and how it is read and replaced: the file
// moved.json in the folder vantle of the account's state folder ($XDG_STATE_HOME, or
// ~/.local/state). The folder vantle is made with mode 0700 and used only while it is a
// real folder (never a link) that the account owns and no one else may write to, so that
// no other account can plant a link or a file in it; the record is read without
// following a link and replaced whole (a temporary file beside it, flushed, renamed over,
// the folder flushed), under a lock on the folder that serialises this account's clients.
// Any failure leaves the record as it was. Errors are sentences for the user.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/MoveRecord.h"
#include "platform/posix/FileSystem.h"
#include "platform/posix/UniqueFd.h"

namespace vantle {

class MoveRecordFile {
 public:
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;
  using Change = std::function<std::vector<MoveRecord::Entry>(std::vector<MoveRecord::Entry>)>;

  // The state folder: $XDG_STATE_HOME when it is an absolute path, else the home folder
  // ($HOME when absolute, else the one given, from the user database) with .local/state.
  [[nodiscard]] static std::expected<std::string, std::string> stateFolder(const Environment& environment,
                                                                           const std::optional<std::string>& home);

  // The record of the account this process runs as, where its environment and the user
  // database say; why not when its state folder cannot be told.
  [[nodiscard]] static std::expected<MoveRecordFile, std::string> ofThisProcess();

  // The record of the account user, kept under the state folder.
  MoveRecordFile(std::shared_ptr<platform::FileSystem> fileSystem, std::string stateFolder, std::uint32_t user);

  // The record's path, for messages.
  [[nodiscard]] std::string path() const;

  // The entries; none when there is no record yet.
  [[nodiscard]] std::expected<std::vector<MoveRecord::Entry>, std::string> read() const;

  // Reads the record under the lock, applies the change and replaces the record when the
  // change altered it; gives the entries as they now are. Makes the folders only when
  // there is something to keep. A record that cannot be read is left alone: an error.
  [[nodiscard]] std::expected<std::vector<MoveRecord::Entry>, std::string> update(const Change& change);

  // Whether the item an entry names is still at its Trash path (a link there not
  // followed); true when that cannot be told, so that nothing is dropped by mistake.
  [[nodiscard]] bool inTrash(const MoveRecord::Entry& entry) const;

 private:
  [[nodiscard]] std::expected<std::optional<platform::UniqueFd>, std::string> openFolder(bool make) const;
  [[nodiscard]] std::expected<std::vector<MoveRecord::Entry>, std::string> readIn(platform::BorrowedFd folder) const;
  [[nodiscard]] std::expected<void, std::string> replace(platform::BorrowedFd folder,
                                                         const std::vector<MoveRecord::Entry>& entries);
  [[nodiscard]] std::string problem(std::string_view what, const platform::PosixError& error) const;

  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::string stateFolder_;
  std::uint32_t user_;
};

}  // namespace vantle
