/*
 * Describes an item by pairing its open parent with a name and the facts of one status. openPath
 * judges the text, opens the parent and hands the last component to inFolder, which takes the
 * status; described and notYetExisting skip that call because the caller has a status or there is
 * none to have. The facts are never refreshed, so the accessors report the item as it was then,
 * and readWhole compares against them.
 */
#include "privileged/files/OpenItem.h"

#include <sys/stat.h>

#include "platform/text/Text.h"
#include "privileged/base/PathComponents.h"

namespace vantle {

using platform::PosixError;
using platform::PosixResult;

// Members are initialised in the order they are declared, so path_ is built from parent and name
// before either is moved away. Declaring path_ after them would make it read moved-from values.
OpenItem::OpenItem(Named, DirectoryHandle::Pointer parent, std::string name, std::optional<Facts> facts)
    : path_(parent->childPath(name)), name_(std::move(name)), parent_(std::move(parent)), facts_(facts) {}

// Here the path is the caller's and need not equal the parent's path joined with the name.
OpenItem::OpenItem(Named, DirectoryHandle::Pointer parent, std::string name, std::string path,
                   std::optional<Facts> facts)
    : path_(std::move(path)), name_(std::move(name)), parent_(std::move(parent)), facts_(facts) {}

namespace {

OpenItem::Facts factsOf(const platform::FileStatus& status) {
  // Sixteen bits hold the file type as well as the permissions: 0100644 survives whole, which lets
  // readWhole test for a regular file later.
  return {ItemIdentity::fromStatus(status), status.owner, static_cast<std::uint16_t>(status.mode), status.size};
}

}  // namespace

PosixResult<OpenItem::Pointer> OpenItem::openPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                  std::string_view path) {
  if (PathComponents::firstBrokenRule(path)) return std::unexpected(PosixError(EINVAL));
  // The rules read decoded text; the walk must name the very bytes that were judged.
  if (!platform::Text::isValidUtf8(path)) return std::unexpected(PosixError(EILSEQ));
  std::vector<std::string> parts = PathComponents::components(path);
  // Links are resolved in the parent only. If "/a/link" leads to "/b", then "/a/link/x" becomes an
  // item whose path is "/b/x", and x itself is not followed.
  auto parent = DirectoryHandle::openResolvedPath(std::move(fileSystem), PathComponents::parentPath(parts));
  if (!parent) return std::unexpected(parent.error());
  return inFolder(std::move(*parent), std::move(parts.back()));
}

PosixResult<OpenItem::Pointer> OpenItem::inFolder(DirectoryHandle::Pointer parent, std::string name) {
  if (auto ok = DirectoryHandle::checkEntryName(name); !ok) return std::unexpected(ok.error());
  // Taken through the parent before it is moved into the item below.
  auto status = parent->statEntry(name);
  if (!status) return std::unexpected(status.error());
  return std::make_shared<const OpenItem>(Named{}, std::move(parent), std::move(name), factsOf(*status));
}

OpenItem::Pointer OpenItem::described(DirectoryHandle::Pointer parent, std::string name, std::string path,
                                      const platform::FileStatus& status) {
  return std::make_shared<const OpenItem>(Named{}, std::move(parent), std::move(name), std::move(path),
                                          factsOf(status));
}

OpenItem::Pointer OpenItem::notYetExisting(DirectoryHandle::Pointer parent, std::string name) {
  return std::make_shared<const OpenItem>(Named{}, std::move(parent), std::move(name), std::nullopt);
}

std::optional<ItemIdentity> OpenItem::identity() const {
  if (!facts_) return std::nullopt;
  return facts_->identity;
}
std::optional<std::uint32_t> OpenItem::owner() const {
  if (!facts_) return std::nullopt;
  return facts_->owner;
}
std::optional<std::uint16_t> OpenItem::mode() const {
  if (!facts_) return std::nullopt;
  return facts_->mode;
}
std::optional<std::int64_t> OpenItem::size() const {
  if (!facts_) return std::nullopt;
  return facts_->size;
}

std::optional<OpenItem::WholeFile> OpenItem::readWhole(std::int64_t limit, std::vector<std::uint8_t> memory) const {
  // A negative limit is refused here because the cast to size_t would turn it into a huge one. An
  // item without facts has no identity to compare with.
  if (!facts_ || !S_ISREG(facts_->mode) || limit < 0) return std::nullopt;
  // The name is looked up again in the parent, so it may lead to another file by now; the identity
  // test that follows catches that.
  auto whole = parent_->fileSystem().readWhole(parent_->descriptor(), name_, static_cast<std::size_t>(limit),
                                                 platform::Follow::no, std::move(memory));
  if (!whole || ItemIdentity::fromStatus(whole->status) != facts_->identity) return std::nullopt;
  // A file cut or grown while it was read is not the file its status described.
  if (static_cast<std::int64_t>(whole->bytes.size()) != whole->status.size) return std::nullopt;
  // With a status size of 10, a read that gave 8 bytes has already been dropped, so what is handed
  // on is complete.
  return std::move(*whole);
}

}  // namespace vantle
