#include "privileged/files/OpenItem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "privileged/policy/PathComponents.h"

namespace vantle {

using platform::PosixError;
using platform::PosixResult;
namespace Posix = platform::Posix;

OpenItem::OpenItem(DirectoryHandle::Pointer parent, std::string name, std::optional<Facts> facts)
    : path_(parent->childPath(name)), name_(std::move(name)), parent_(std::move(parent)), facts_(facts) {}

PosixResult<OpenItem::Pointer> OpenItem::openPath(std::string_view path) {
  if (PathComponents::firstBrokenRule(path)) return std::unexpected(PosixError(EINVAL));
  std::vector<std::string> parts = PathComponents::components(path);
  auto parent = DirectoryHandle::openResolvedPath(PathComponents::parentPath(parts));
  if (!parent) return std::unexpected(parent.error());
  return inFolder(std::move(*parent), std::move(parts.back()));
}

PosixResult<OpenItem::Pointer> OpenItem::inFolder(DirectoryHandle::Pointer parent, std::string name) {
  if (!DirectoryHandle::isEntryName(name)) return std::unexpected(PosixError(EINVAL));
  auto status = Posix::statAt(parent->descriptor(), name, Posix::Follow::no);
  if (!status) return std::unexpected(status.error());
  Facts facts{ItemIdentity::fromStatus(*status), status->owner, static_cast<std::uint16_t>(status->mode),
              status->size};
  return std::make_shared<const OpenItem>(std::move(parent), std::move(name), facts);
}

OpenItem::Pointer OpenItem::notYetExisting(DirectoryHandle::Pointer parent, std::string name) {
  return std::make_shared<const OpenItem>(std::move(parent), std::move(name), std::nullopt);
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

std::optional<OpenItem::WholeFile> OpenItem::readWhole(std::int64_t limit) const {
  if (!facts_ || (facts_->mode & S_IFMT) != S_IFREG || limit < 0) return std::nullopt;
  auto fd = Posix::openAt(parent_->descriptor(), name_, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd) return std::nullopt;

  // One byte past the limit tells a file of exactly the limit from a larger one.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(limit) + 1, 0);
  auto status = Posix::statFd(fd->borrow());
  if (!status) return std::nullopt;
  auto count = Posix::readOnce(fd->borrow(), std::as_writable_bytes(std::span(buffer)));
  fd->reset();

  if (!count || ItemIdentity::fromStatus(*status) != facts_->identity) return std::nullopt;
  const auto read = static_cast<std::int64_t>(*count);
  if (read > limit || read != status->size) return std::nullopt;
  buffer.resize(*count);
  return WholeFile{std::move(buffer), *status};
}

}  // namespace vantle
