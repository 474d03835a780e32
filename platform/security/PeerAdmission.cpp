/*
 * Turns a connected socket into a held, vetted process, or into the first reason to refuse it. The
 * admit function reads the peer's credentials, pins the process as a pidfd plus its /proc folder,
 * and from then on asks that pair instead of looking the id up again. Signature, requirement and
 * anchor are judged on one open image, after which the facts that can change meanwhile are read
 * afresh. What passes moves into an AdmittedProcess, whose stillAdmitted repeats the changeable
 * checks with the same helpers. A /proc file that cannot be read counts against the process.
 */
#include "platform/security/PeerAdmission.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/posix/Posix.h"

// Linux 6.5; Debian 12's headers predate it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vantle::platform::security::PeerAdmission {
namespace {

using Result = std::expected<AdmittedProcess, Refusal>;

std::optional<std::string> readProcFile(BorrowedFd process, const char* name, std::size_t limit) {
  auto file = Posix::readWholeAt(process, name, limit, Follow::no);
  if (!file) return std::nullopt;
  return std::string(file->bytes.begin(), file->bytes.end());
}

// The value after "<key>:" on its line of a /proc status-like text.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  // The result is a view into text, so text must outlive it. The key has to start the line and be
  // followed at once by the colon: "Pid" passes over "TracerPid:\t0" and takes "42" from
  // "Pid:\t42".
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      return line;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The process id a pidfd stands for in this namespace; -1 once the process has ended.
std::optional<long> pidOf(BorrowedFd pidfd) {
  // Descriptor numbers belong to this process, so pidfd 7 is described by fdinfo/7 below
  // /proc/self.
  const std::string name = "fdinfo/" + std::to_string(pidfd.get());
  auto self = Posix::openSearchOnly("/proc/self");
  if (!self) return std::nullopt;
  const auto info = readProcFile(self->borrow(), name.c_str(), 4096);
  if (!info) return std::nullopt;
  const auto pid = field(*info, "Pid");
  if (!pid) return std::nullopt;
  // Text without digits gives 0, which like -1 matches no id that admit hands on, since those are
  // positive.
  return std::strtol(std::string(*pid).c_str(), nullptr, 10);
}

bool alive(BorrowedFd pidfd) {
  // A pidfd turns readable when its process ends; the zero timeout asks about this moment without
  // waiting. True may be outdated at once, so the pin functions and admit ask after the reads it
  // has to cover.
  pollfd watched{pidfd.get(), POLLIN, 0};
  const int ready = ::poll(&watched, 1, 0);
  return ready == 0;  // readable (or an error): the process has ended
}

// The start time in clock ticks after boot, field 22 of stat; the name before it may
// hold anything, so the fields are counted from its closing parenthesis.
std::optional<std::string> startTime(BorrowedFd process) {
  const auto stat = readProcFile(process, "stat", 4096);
  if (!stat) return std::nullopt;
  // In "7 (a b) S 1" the last parenthesis ends field 2. The first pass of the loop finds the space
  // before "S", field 3, and the twentieth the space before field 22.
  std::size_t position = stat->rfind(')');
  if (position == std::string::npos) return std::nullopt;
  for (int fieldNumber = 2; fieldNumber < 22; ++fieldNumber) {
    position = stat->find(' ', position + 1);
    if (position == std::string::npos) return std::nullopt;
  }
  const std::size_t end = stat->find(' ', position + 1);
  return stat->substr(position + 1, end == std::string::npos ? std::string::npos : end - position - 1);
}

bool peerHungUp(BorrowedFd socket) {
  // POLLHUP and POLLERR are reported without being requested, so asking for POLLRDHUP is enough.
  pollfd watched{socket.get(), POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) != 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Both descriptors must stand for the same process: the pidfd answers whether it lives, the folder
// serves the reads. The two functions below establish that before they return one.
struct Pinned {
  UniqueFd pidfd;
  UniqueFd process;  // /proc/<pid>
};

std::expected<Pinned, Refusal> pinByKernelPidfd(BorrowedFd socket, pid_t pid) {
  int raw = -1;
  socklen_t size = sizeof raw;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERPIDFD, &raw, &size) != 0) {
    // ENOPROTOOPT means the kernel does not know the option. Here noPeer is the sign for admit to
    // fall back to the process id; other errors are final.
    return std::unexpected(errno == ENOPROTOOPT ? Refusal::noPeer : Refusal::processGone);
  }
  // Owned before the first check, so that the returns below close it.
  Pinned pinned{UniqueFd(raw), {}};
  if (::fcntl(raw, F_SETFD, FD_CLOEXEC) != 0 || pidOf(pinned.pidfd.borrow()) != pid) {
    return std::unexpected(Refusal::processGone);
  }
  auto process = Posix::openSearchOnly("/proc/" + std::to_string(pid));
  // Alive after the folder was opened: the folder is that process's.
  if (!process || !alive(pinned.pidfd.borrow())) return std::unexpected(Refusal::processGone);
  pinned.process = std::move(*process);
  return pinned;
}

std::expected<Pinned, Refusal> pinByProcessIdentifier(BorrowedFd socket, pid_t pid) {
  auto process = Posix::openSearchOnly("/proc/" + std::to_string(pid));
  if (!process) return std::unexpected(Refusal::processGone);
  // The order carries the proof. The folder is open and its start time read before the pidfd is
  // made; if the folder still answers with the same time afterwards, its process held the id
  // throughout, so the pidfd refers to it too.
  const auto before = startTime(process->borrow());
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!before || !pidfd) return std::unexpected(Refusal::processGone);
  const auto after = startTime(process->borrow());
  // When the second read fails, after is empty and differs from before, so a process that ended in
  // between is refused here.
  if (after != before || !alive(pidfd.borrow()) || peerHungUp(socket)) return std::unexpected(Refusal::processGone);
  return Pinned{std::move(pidfd), std::move(*process)};
}

Refusal refusalFor(CodeRequirement::Unmet unmet) {
  switch (unmet) {
    case CodeRequirement::Unmet::wrongIdentifier: return Refusal::wrongIdentifier;
    case CodeRequirement::Unmet::wrongTeam: return Refusal::wrongTeam;
    case CodeRequirement::Unmet::olderVersion: return Refusal::olderVersion;
    case CodeRequirement::Unmet::debuggable: return Refusal::debuggable;
  }
  // A value without a case above still ends in a refusal.
  return Refusal::notSigned;
}

// A non-dumpable process's /proc files belong to root:root; any other process's to its
// effective user and group, which for the client is never group 0.
bool nonDumpable(BorrowedFd process) {
  // A failed status call counts as dumpable, so doubt turns the peer away.
  const auto status = Posix::statAt(process, "status", Follow::no);
  return status && status->owner == 0 && status->group == 0;
}

// Not traced, and its effective group still the client's.
bool untracedInGroup(BorrowedFd process, std::uint32_t group) {
  const auto status = readProcFile(process, "status", 64 * 1024);
  if (!status) return false;
  const auto tracer = field(*status, "TracerPid");
  const auto groups = field(*status, "Gid");  // real, effective, saved, file system
  if (!tracer || *tracer != "0" || !groups) return false;
  // For "1000\t990\t990\t990" the first strtoul stops behind 1000, the real group, and the second
  // skips the tab and reads 990, the effective one.
  const std::string text(*groups);
  char* afterReal = nullptr;
  (void)std::strtoul(text.c_str(), &afterReal, 10);
  return std::strtoul(afterReal, nullptr, 10) == group;
}

// The image the process runs now is the one judged.
bool runs(BorrowedFd process, std::int64_t device, std::uint64_t inode) {
  // The exe entry is a link, so it is followed: the device and inode wanted are the image's, not
  // the link's.
  const auto running = Posix::statAt(process, "exe", Follow::yes);
  return running && running->device == device && running->inode == inode;
}

}  // namespace

// Takes over both descriptors, so the pin lasts as long as this object. Nothing is checked here:
// they must belong to one process, and device and inode must come from the image that was judged.
AdmittedProcess::AdmittedProcess(UniqueFd pidfd, UniqueFd process, std::uint32_t group, std::int64_t imageDevice,
                                 std::uint64_t imageInode)
    : pidfd_(std::move(pidfd)),
      process_(std::move(process)),
      group_(group),
      imageDevice_(imageDevice),
      imageInode_(imageInode) {}

// The signature and the anchor are not consulted again; the image's device and inode stand for
// that verdict. If the process ends after the first check, the reads through its folder fail and
// the answer is still false.
bool AdmittedProcess::stillAdmitted() const {
  return alive(pidfd_.borrow()) && nonDumpable(process_.borrow()) && untracedInGroup(process_.borrow(), group_) &&
         runs(process_.borrow(), imageDevice_, imageInode_);
}

Result admit(BorrowedFd socket, std::uint32_t clientGroup, const CodeRequirement& requirement,
             const AnchorCheck& anchor, ProcessLookup lookup) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The call can succeed on an unconnected socket and report process id 0, so the id is checked as
  // well.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return std::unexpected(Refusal::noPeer);
  }
  // Fixed by the kernel at connect: a descriptor copied or inherited keeps its maker's.
  if (credentials.gid != clientGroup) return std::unexpected(Refusal::wrongGroup);
  auto pinned = lookup == ProcessLookup::kernelPidfd ? pinByKernelPidfd(socket, credentials.pid)
                                                      : pinByProcessIdentifier(socket, credentials.pid);
  // Just the unknown option leads to the second way. A processGone from the kernel's pidfd must
  // not be retried through the weaker lookup by id.
  if (!pinned && pinned.error() == Refusal::noPeer && lookup == ProcessLookup::kernelPidfd) {
    pinned = pinByProcessIdentifier(socket, credentials.pid);
  }
  if (!pinned) return std::unexpected(pinned.error());
  const BorrowedFd process = pinned->process.borrow();
  if (!nonDumpable(process)) return std::unexpected(Refusal::dumpable);

  // Path, status and signature below are all taken from this one descriptor, so they describe the
  // same file even if its name is given to another meanwhile.
  auto image = Posix::openAt(process, "exe", O_RDONLY);
  if (!image) return std::unexpected(Refusal::unreadableImage);
  auto path = Posix::currentPath(image->borrow());
  auto imageStatus = Posix::statFd(image->borrow());
  if (!path || !imageStatus) return std::unexpected(Refusal::unreadableImage);

  auto signature = Signature::read(image->borrow());
  if (!signature) {
    return std::unexpected(signature.error() == Signature::Failure::unreadable ? Refusal::unreadableImage
                                                                               : Refusal::notSigned);
  }
  if (const auto unmet = requirement.unmetBy(*signature)) return std::unexpected(refusalFor(*unmet));
  // An empty anchor function refuses; leaving it out does not skip the check.
  if (!anchor || !anchor(*path, *imageStatus)) return std::unexpected(Refusal::notAnchored);

  // Last, so that a tracer that attached or an exec that happened meanwhile is seen.
  if (!untracedInGroup(process, clientGroup)) return std::unexpected(Refusal::traced);
  if (!nonDumpable(process)) return std::unexpected(Refusal::dumpable);
  // The image is still open here, so its inode number cannot have been reused by another file.
  if (!runs(process, imageStatus->device, imageStatus->inode)) return std::unexpected(Refusal::imageChanged);
  // An ended process does not come back, so one that is alive here was alive through all the
  // checks above.
  if (!alive(pinned->pidfd.borrow())) return std::unexpected(Refusal::processGone);
  return AdmittedProcess(std::move(pinned->pidfd), std::move(pinned->process), clientGroup, imageStatus->device,
                         imageStatus->inode);
}

}  // namespace vantle::platform::security::PeerAdmission
