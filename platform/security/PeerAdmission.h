#pragma once

// Whether the process at the other end of a connection is a program that meets the
// client requirement. The peer is identified through the kernel alone, never through
// anything it says: the socket's peer credentials and the kernel's pidfd of the very
// process that connected (SO_PEERPIDFD). Its /proc folder is opened and confirmed to
// belong to that process while the pidfd shows it alive, which pins it: should the
// process end and its id go to another, reads through the folder fail. Its running image
// is opened through that folder, the signature read from the open file, and the file's
// trust left to the caller's anchor check. The process must not be traced and must still
// run the same image and be alive once everything was read.
//
// The signature alone would let any program of the same account speak through an
// admitted client: copy its socket with pidfd_getfd, attach to it, or load code into it
// with LD_PRELOAD. So the client is installed set-group-ID to a group of its own: the
// loader then runs it in secure-execution mode (LD_PRELOAD and its kind ignored) and the
// kernel makes it non-dumpable, so no process of its account may trace it, read its
// memory or take its descriptors. A peer must have connected with that group as its
// effective group (only that image can give it) and be non-dumpable now. The kernel
// shows a non-dumpable process's /proc files as owned by root:root, so that is read with
// one status call. These cheap kernel facts come first, so a peer that fails them costs
// one socket option and nothing it could make larger.
//
// Kernels before 6.5 lack SO_PEERPIDFD. There the process is taken from the credentials'
// process id with pidfd_open, and the /proc folder, opened first, must still read the
// same start time afterwards, so the pidfd and the folder are one process; and the peer
// must not have hung up. That process is then only known to hold the id the peer had
// when it connected: a peer that exits while a descendant keeps its end of the
// connection could, in the time it takes to wrap the process ids around, have its id
// taken by a signed program. The kernel's pidfd leaves no such gap.
//
// An admitted process stays pinned, so that the connection can ask again before each
// message, as the platform checks the requirement on every message: the process must
// still be alive, untraced and running the image that was judged.
//
// Reads /proc and the image; thread-safe; logs nothing.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/posix/FileStatus.h"
#include "platform/posix/UniqueFd.h"
#include "platform/security/CodeRequirement.h"

namespace vantle::platform::security::PeerAdmission {

enum class Refusal {
  noPeer,           // no credentials: not a connected Unix socket
  wrongGroup,       // connected without the client's group as its effective group
  dumpable,         // another process of its account could take it over
  processGone,      // the process that connected has ended, or its id names another now
  unreadableImage,  // its running image could not be opened or read
  notSigned,
  wrongIdentifier,
  wrongTeam,
  olderVersion,
  debuggable,       // signed with the get-task-allow entitlement
  traced,
  notAnchored,      // the anchor check turned the image's file down
  imageChanged,     // the process ran another image by the end of the checks
};

// Trust in the image's file: given the path the kernel gives for it and the status of
// the open image, true when that path names this very file and nobody but trusted
// accounts could have placed or changed it.
using AnchorCheck = std::function<bool(const std::string& imagePath, const FileStatus& image)>;

// The process that passed, held through its pidfd and its /proc folder.
class AdmittedProcess {
 public:
  AdmittedProcess(UniqueFd pidfd, UniqueFd process, std::uint32_t group, std::int64_t imageDevice,
                  std::uint64_t imageInode);

  // Still alive, non-dumpable, in the client's group, not traced, and running the same
  // image file. Any thread, one at a time.
  [[nodiscard]] bool stillAdmitted() const;

 private:
  UniqueFd pidfd_;
  UniqueFd process_;
  std::uint32_t group_;
  std::int64_t imageDevice_;
  std::uint64_t imageInode_;
};

// How the peer's process is found: by the kernel's pidfd where it has one (the default),
// or by the credentials' process id as on kernels without it (for tests of that path).
enum class ProcessLookup { kernelPidfd, processIdentifier };

// clientGroup: the group the client is installed set-group-ID to.
[[nodiscard]] std::expected<AdmittedProcess, Refusal> admit(BorrowedFd socket, std::uint32_t clientGroup,
                                                            const CodeRequirement& requirement,
                                                            const AnchorCheck& anchor,
                                                            ProcessLookup lookup = ProcessLookup::kernelPidfd);

}  // namespace vantle::platform::security::PeerAdmission
