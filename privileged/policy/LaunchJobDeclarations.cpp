/*
 * Answers two questions from launchd property lists: which labels the system's own jobs use, and
 * which files in a folder declare a given label. Both go through the same steps: a status taken by
 * path, a bounded read that confirms the open file is the one that status described, then the
 * "Label" string. The system label sets are built on first use and kept for the life of the
 * process. mayControl refuses every label while the daemon set is empty, so a system folder that
 * cannot be listed blocks control instead of allowing it.
 */
#include "privileged/policy/LaunchJobDeclarations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <limits>
#include <optional>
#include <span>

#include "platform/plist/PropertyListReader.h"
#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"
#include "privileged/protected/ClosedChain.h"

namespace vantle::LaunchJobDeclarations {
namespace {

namespace Posix = platform::Posix;
namespace PathText = platform::PathText;

constexpr std::string_view kPlistSuffix = ".plist";

bool isSmallRegularFile(const Posix::Status& status) {
  return S_ISREG(status.mode) && status.size <= maximumFileSize;
}

// The bytes of the file that status describes. The file is opened without blocking (a
// FIFO swapped in cannot hang the helper) and must still be that same small regular
// file once open; a file that grew past the limit meanwhile is not read.
std::optional<std::vector<std::uint8_t>> readChecked(const std::string& path, const Posix::Status& status,
                                                     Posix::Follow follow) {
  // O_NOFOLLOW makes the open fail when the last component is a link; it says nothing about links
  // further up the path. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow == Posix::Follow::no ? O_NOFOLLOW : 0);
  auto fd = Posix::open(path, flags);
  if (!fd) return std::nullopt;
  auto opened = Posix::statFd(fd->borrow());
  if (!opened || !isSmallRegularFile(*opened) || opened->device != status.device || opened->inode != status.inode) {
    return std::nullopt;
  }
  // One byte more than the limit tells a full file from one that is too long. With a limit of 10
  // the buffer is 11: a file of 10 bytes stops at filled == 10 and passes, a longer one reaches 11
  // and is refused below.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(maximumFileSize) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto count = Posix::readOnce(fd->borrow(), std::as_writable_bytes(std::span(bytes).subspan(filled)));
    if (!count) {
      // A signal interrupted the read before any data came; nothing was lost, so the same read is
      // tried again.
      if (count.error().code() == EINTR) continue;
      return std::nullopt;
    }
    if (*count == 0) break;
    filled += *count;
  }
  if (filled > static_cast<std::size_t>(maximumFileSize)) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

// The "Label" string of a property list whose top level is a dictionary.
std::optional<std::string> declaredLabel(const std::vector<std::uint8_t>& bytes) {
  auto plist = platform::PropertyListReader::read(bytes);
  if (!plist || !plist->dictionary()) return std::nullopt;
  const platform::PropertyList* label = plist->find("Label");
  if (!label || !label->string()) return std::nullopt;
  return *label->string();
}

// The folder's entry names ending in ".plist", in listing order; none when it cannot be listed.
std::vector<std::string> plistNames(std::string_view folder) {
  std::vector<std::string> names;
  auto fd = Posix::openSearchOnly(std::string(folder));
  if (!fd) return names;
  auto listing = Posix::listFolder(fd->borrow(), ".", std::numeric_limits<std::size_t>::max());
  // A listing that stopped early counts as no listing, so callers never work from part of a
  // folder.
  if (listing.outcome != Posix::ListOutcome::complete) return names;
  for (Posix::FolderEntry& entry : listing.entries) {
    if (entry.name.ends_with(kPlistSuffix)) names.push_back(std::move(entry.name));
  }
  return names;
}

// A plain file is read without following links. A link is followed only when ClosedChain accepts
// the path for the trusted owners; any failure on the way counts as not declaring the label.
bool declares(const std::string& path, std::string_view label, const std::set<std::uint32_t>& trustedOwners) {
  auto status = Posix::statPath(path, Posix::Follow::no);
  if (!status) return false;
  Posix::Follow follow = Posix::Follow::no;
  if (S_ISLNK(status->mode)) {
    if (!ClosedChain::isClosed(path, trustedOwners)) return false;
    follow = Posix::Follow::yes;
    // The first status describes the link itself. readChecked compares device and inode with what
    // it opens, which is now the target, so the target's status is needed.
    status = Posix::statPath(path, follow);
    if (!status) return false;
  }
  if (!isSmallRegularFile(*status)) return false;
  const auto bytes = readChecked(path, *status, follow);
  if (!bytes) return false;
  const auto declared = declaredLabel(*bytes);
  return declared && *declared == label;
}

bool isUuid(const std::string& text) {
  // uuid_parse needs somewhere to put its result, though only its return value matters here: 0
  // means the text parsed.
  uuid_t ignored;
  return ::uuid_parse(text.c_str(), ignored) == 0;
}

}  // namespace

// Falls back to the file name without its last six characters, so "com.example.tool.plist" gives
// "com.example.tool". The fallback covers links, oversized files and files without a readable
// label; the suffix is cut by length alone, so name is expected to end in ".plist".
std::string labelOfFile(std::string_view folder, std::string_view name) {
  const std::string path = PathText::appendingPathComponent(folder, name);
  std::string fallback(name);
  fallback.resize(fallback.size() >= kPlistSuffix.size() ? fallback.size() - kPlistSuffix.size() : 0);

  const auto status = Posix::statPath(path, Posix::Follow::no);
  if (!status || !isSmallRegularFile(*status)) return fallback;
  const auto bytes = readChecked(path, *status, Posix::Follow::no);
  if (!bytes) return fallback;
  return declaredLabel(*bytes).value_or(fallback);
}

LabelSet labelsIn(std::string_view folder) {
  LabelSet labels;
  for (const std::string& name : plistNames(folder)) labels.insert(labelOfFile(folder, name));
  return labels;
}

LabelSet systemLabels(std::string_view folder, std::string_view secondFolder) {
  LabelSet labels = labelsIn(folder);
  // The first folder decides: when it yields nothing the result stays empty, whatever the second
  // holds, and mayControl reads an empty set as a refusal.
  if (labels.empty()) return labels;
  labels.merge(labelsIn(secondFolder));
  return labels;
}

// Also matches a system label followed by a dot and a UUID. A UUID contains hyphens but no dots,
// so the last dot is where the two parts meet.
bool isSystemJob(std::string_view label, const LabelSet& labels) {
  if (labels.contains(label)) return true;
  const auto dot = label.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (!isUuid(std::string(label.substr(dot + 1)))) return false;
  return labels.contains(label.substr(0, dot));
}

bool isValidLabel(std::string_view label) {
  if (label.empty() || label.size() > 255) return false;
  if (label.starts_with("com.apple.")) return false;
  for (const char c : label) {
    // Spelled-out ASCII ranges do not depend on the locale, and they leave out slashes, spaces and
    // bytes above 127.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '-' || c == '.' || c == '@' || c == '_';
    if (!allowed) return false;
  }
  return label.front() != '.' && label.front() != '-';
}

bool mayControl(std::string_view label) { return mayControl(label, SystemDaemons::labels()); }

bool mayControl(std::string_view label, const LabelSet& systemDaemonLabels) {
  return isValidLabel(label) && !systemDaemonLabels.empty() && !isSystemJob(label, systemDaemonLabels) &&
         label != helperLabel;
}

std::vector<std::string> declarations(std::string_view label, std::string_view folder,
                                      const std::set<std::uint32_t>& trustedOwners) {
  std::vector<std::string> paths;
  for (const std::string& name : plistNames(folder)) {
    std::string path = PathText::appendingPathComponent(folder, name);
    if (!declares(path, label, trustedOwners)) continue;
    paths.push_back(std::move(path));
    // Two paths already show that the label is declared more than once, so no further files are
    // read. A result of two therefore means two or more.
    if (paths.size() == 2) break;
  }
  return paths;
}

}  // namespace vantle::LaunchJobDeclarations

namespace vantle::SystemDaemons {

const LaunchJobDeclarations::LabelSet& labels() {
  static const LaunchJobDeclarations::LabelSet labels = LaunchJobDeclarations::systemLabels(
      "/System/Library/LaunchDaemons", "/Library/Apple/System/Library/LaunchDaemons");
  return labels;
}

}  // namespace vantle::SystemDaemons

namespace vantle::SystemAgents {

// mayControl does not consult this set; it reads the daemon labels only.
const LaunchJobDeclarations::LabelSet& labels() {
  static const LaunchJobDeclarations::LabelSet labels = LaunchJobDeclarations::systemLabels(
      "/System/Library/LaunchAgents", "/Library/Apple/System/Library/LaunchAgents");
  return labels;
}

}  // namespace vantle::SystemAgents
