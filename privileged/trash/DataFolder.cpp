/*
 * Represents the helper's data folder and opens the staging folder inside it. Making the object
 * only checks the form of the path; the folder on disk is examined at each opening, which needs
 * the folder's lock.
 */
#include "privileged/trash/DataFolder.h"

#include <cerrno>

#include "platform/text/PathText.h"
#include "privileged/files/PrivateFolder.h"

namespace vantle {

platform::PosixResult<DataFolder::Pointer> DataFolder::make(std::shared_ptr<platform::FileSystem> fileSystem,
                                                            std::string path, std::uint32_t owner) {
  // "/a/b" has an acceptable form; "a/b" is refused as relative and "/a/b/" for its trailing
  // slash.
  if (!path.starts_with('/') || !DirectoryHandle::isEntryName(platform::PathText::lastPathComponent(path)) ||
      path.ends_with('/')) {
    return std::unexpected(platform::PosixError(EINVAL));
  }
  return std::make_shared<const DataFolder>(Made{}, std::move(fileSystem), std::move(path), owner);
}

platform::PosixResult<DirectoryHandle::Pointer> DataFolder::openStagingFolder(const Held& held, bool make) const {
  // The lock must belong to this very folder object; otherwise EPERM is returned before the disk
  // is touched.
  if (!isHeldBy(held)) return std::unexpected(platform::PosixError(EPERM));
  const auto data = DirectoryHandle::openPath(fileSystem_, path_);
  if (!data) return data;
  // Checked through the descriptors that will be used, so nothing can be swapped in between.
  const auto dataStatus = (*data)->status();
  if (!dataStatus) return std::unexpected(dataStatus.error());
  // Comes before the staging folder is made, so nothing is created inside a folder that fails the
  // check.
  if (auto ok = PrivateFolder::check(*dataStatus, owner_); !ok) return std::unexpected(ok.error());
  // The result can be ignored because a real failure shows when the folder is opened next.
  if (make) (void)fileSystem_->makeFolderAt((*data)->descriptor(), stagingFolderName, 0700);  // may exist
  auto staging = (*data)->openFolder(stagingFolderName);
  if (!staging) return staging;
  const auto status = (*staging)->status();
  if (!status) return std::unexpected(status.error());
  // A staging folder that already existed may have another owner or mode, so it must pass the same
  // check.
  if (auto ok = PrivateFolder::check(*status, owner_); !ok) return std::unexpected(ok.error());
  return staging;
}

// Gives a reference, so the holder can replace the memory in place for later requests.
std::shared_ptr<LedgerMemory>& DataFolder::ledgerMemory(const Held&) const { return ledgerMemory_; }

}  // namespace vantle
