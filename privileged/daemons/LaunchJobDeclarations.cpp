#include "privileged/daemons/LaunchJobDeclarations.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <limits>
#include <optional>

#include "platform/plist/PropertyListReader.h"
#include "platform/text/PathText.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/base/HelperIdentity.h"
#include "privileged/files/OpenItem.h"
#include "privileged/protected/ClosedChain.h"

namespace vantle::LaunchJobDeclarations {
namespace {

using FileSystemPointer = std::shared_ptr<platform::FileSystem>;
constexpr std::string_view kPlistSuffix = ".plist";

bool isSmallRegularFile(const OpenItem& item) {
  return S_ISREG(*item.mode()) && *item.size() <= maximumFileSize;
}

// The "Label" string of a property list whose top level is a dictionary.
std::optional<std::string> declaredLabel(const OpenItem& item) {
  if (!isSmallRegularFile(item)) return std::nullopt;
  const auto whole = item.readWhole(maximumFileSize);
  if (!whole) return std::nullopt;
  auto plist = platform::PropertyListReader::read(whole->bytes);
  if (!plist || !plist->dictionary()) return std::nullopt;
  const platform::PropertyList* label = plist->find("Label");
  if (!label || !label->string()) return std::nullopt;
  return *label->string();
}

// The folder's entry names ending in ".plist", in listing order; none when it cannot be listed.
std::vector<std::string> plistNames(const DirectoryHandle& folder) {
  std::vector<std::string> names;
  auto listing = folder.fileSystem().listFolder(folder.descriptor(), ".", std::numeric_limits<std::size_t>::max());
  if (!listing || listing->outcome != platform::ListOutcome::complete) return names;
  for (platform::FolderEntry& entry : listing->entries) {
    if (entry.name.ends_with(kPlistSuffix)) names.push_back(std::move(entry.name));
  }
  return names;
}

std::string labelIn(const DirectoryHandle::Pointer& folder, const std::string& name) {
  std::string fallback = name;
  fallback.resize(fallback.size() >= kPlistSuffix.size() ? fallback.size() - kPlistSuffix.size() : 0);
  if (!folder) return fallback;
  const auto item = OpenItem::inFolder(folder, name);
  if (!item) return fallback;
  return declaredLabel(**item).value_or(fallback);
}

bool declares(const DirectoryHandle::Pointer& folder, const std::string& name, std::string_view label,
              const std::set<std::uint32_t>& trustedOwners) {
  auto item = OpenItem::inFolder(folder, name);
  if (!item) return false;
  if (S_ISLNK(*(*item)->mode())) {
    // The target is read through the folders the closed-chain check walked.
    item = ClosedChain::openClosed(folder->sharedFileSystem(), (*item)->path(), trustedOwners);
    if (!*item) return false;
  }
  const auto declared = declaredLabel(**item);
  return declared && *declared == label;
}

bool isUuid(const std::string& text) {
  uuid_t ignored;
  return ::uuid_parse(text.c_str(), ignored) == 0;
}

DirectoryHandle::Pointer openFolder(const FileSystemPointer& fileSystem, std::string_view folder) {
  auto handle = DirectoryHandle::openResolvedPath(fileSystem, folder);
  return handle ? *handle : nullptr;
}

}  // namespace

std::string labelOfFile(const FileSystemPointer& fileSystem, std::string_view folder, std::string_view name) {
  return labelIn(openFolder(fileSystem, folder), std::string(name));
}

LabelSet labelsIn(const FileSystemPointer& fileSystem, std::string_view folder) {
  LabelSet labels;
  const auto handle = openFolder(fileSystem, folder);
  if (!handle) return labels;
  for (const std::string& name : plistNames(*handle)) labels.insert(labelIn(handle, name));
  return labels;
}

LabelSet systemLabels(const FileSystemPointer& fileSystem, std::string_view folder, std::string_view secondFolder) {
  LabelSet labels = labelsIn(fileSystem, folder);
  if (labels.empty()) return labels;
  labels.merge(labelsIn(fileSystem, secondFolder));
  return labels;
}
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
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '-' || c == '.' || c == '@' || c == '_';
    if (!allowed) return false;
  }
  return label.front() != '.' && label.front() != '-';
}

bool mayControl(std::string_view label, const LabelSet& systemDaemonLabels) {
  return isValidLabel(label) && !systemDaemonLabels.empty() && !isSystemJob(label, systemDaemonLabels) &&
         label != HelperIdentity::name;
}

std::vector<std::string> declarations(const FileSystemPointer& fileSystem, std::string_view label,
                                      std::string_view folder, const std::set<std::uint32_t>& trustedOwners) {
  std::vector<std::string> paths;
  const auto handle = openFolder(fileSystem, folder);
  if (!handle) return paths;
  for (const std::string& name : plistNames(*handle)) {
    if (!declares(handle, name, label, trustedOwners)) continue;
    // Named as the caller named the folder: launchctl is given the path it was asked about.
    paths.push_back(platform::PathText::appendingPathComponent(folder, name));
    if (paths.size() == 2) break;
  }
  return paths;
}

}  // namespace vantle::LaunchJobDeclarations

namespace vantle::SystemDaemons {

LaunchJobDeclarations::LabelSet labels(const std::shared_ptr<platform::FileSystem>& fileSystem) {
  return LaunchJobDeclarations::systemLabels(fileSystem, "/System/Library/LaunchDaemons",
                                             "/Library/Apple/System/Library/LaunchDaemons");
}

}  // namespace vantle::SystemDaemons
