#include "link/OpenRequest.h"

#include <array>

#include "link/MountedVolumes.h"
#include "platform/posix/MountInfo.h"
#include "platform/text/PathText.h"
#include "platform/text/Text.h"

namespace vantle::OpenRequest {
namespace {

bool namesApplication(const Url& url) { return platform::PathText::hasApplicationExtension(url.path()); }

Url rootFolder() { return *Url::fileURL("/", true); }

}  // namespace

std::optional<Url> application(std::span<const Url> amongSelected) {
  if (amongSelected.size() != 1) return std::nullopt;
  const Url& selected = amongSelected.front();
  if (!namesApplication(selected)) return std::nullopt;
  const std::string path = selected.path();
  // Applications under /System/ are refused except below its Volumes folder:
  // /System/Applications/X.app gives nothing, /System/Volumes/Data/Applications/X.app passes.
  if (path.starts_with("/System/") && !path.starts_with("/System/Volumes/")) return std::nullopt;
  return selected;
}

std::optional<Url> link(std::string_view toApplicationAt) {
  // A path that is not UTF-8 would make a link no reader accepts.
  if (!platform::Text::isValidUtf8(toApplicationAt)) return std::nullopt;
  const std::optional<Url> base = Url::parse("vantle://open");
  if (!base) return std::nullopt;
  const std::array items{Url::QueryItem{"path", std::string(toApplicationAt)}};
  return base->replacingQueryItems(items);
}

std::optional<Url> applicationURL(const Url& from) {
  if (from.isFileURL()) return namesApplication(from) ? std::optional(from) : std::nullopt;
  // Bounds a link before its query is searched; file URLs have already returned and are not
  // measured.
  if (from.string().size() > maximumLinkBytes) return std::nullopt;

  if (platform::Text::lowercased(from.scheme()) != "vantle") return std::nullopt;
  if (!from.percentEncodedHost() || platform::Text::lowercased(*from.percentEncodedHost()) != "open") {
    return std::nullopt;
  }
  const std::optional<Url::QueryItem> pathItem = from.firstQueryItem("path");
  if (!pathItem || !pathItem->value) return std::nullopt;

  const std::string& path = *pathItem->value;
  if (!path.starts_with('/') || path.size() > maximumPathBytes) return std::nullopt;
  if (platform::Text::containsGeneralCategoryControl(path)) return std::nullopt;
  const std::optional<Url> application = Url::fileURL(path, true);
  if (!application || !namesApplication(*application)) return std::nullopt;
  return application;
}

std::optional<Url> hostApplication(const Url& ofExtensionAt) {
  if (!ofExtensionAt.isFileURL()) return std::nullopt;
  std::string path = ofExtensionAt.path();
  // Three levels lead from the extension to its host: /A.app/Contents/PlugIns/E.appex becomes
  // /A.app.
  for (int i = 0; i < 3; ++i) path = platform::PathText::deletingLastPathComponent(path);
  std::optional<Url> host = Url::fileURL(path, true);
  if (!host || !namesApplication(*host)) return std::nullopt;
  return host;
}

std::set<Url> foldersToWatch(std::span<const Volume> volumes) {
  // The root is in the set from the start, even if its mount is read-only or not in the list, so
  // the loop can skip it.
  std::set<Url> folders{rootFolder()};
  for (const Volume& volume : volumes) {
    if (!volume.isReadOnly && volume.url.path() != "/") folders.insert(volume.url);
  }
  return folders;
}

std::set<Url> foldersToWatchNow() {
  const std::optional<std::vector<platform::Mount>> mounts = platform::MountInfo::read();
  // When the mount table cannot be read, the root alone is still watched.
  if (!mounts) return foldersToWatch({});
  return foldersToWatch(MountedVolumes::visible(*mounts));
}

}  // namespace vantle::OpenRequest
