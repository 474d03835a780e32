/*
 * Finds the bundle folder around an executable and looks up its localized text. The folder comes
 * from the executable's path alone; localizedString then picks a language folder under
 * Contents/Resources, finds the table file in it and reads the key. Files are looked up anew on
 * each call, and a failed lookup returns the key itself, so a caller still has a string to show.
 */
#include "platform/finder/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/finder/StringsTable.h"
#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle::platform {
namespace {

bool isFolder(const std::string& path) {
  const PosixResult<FileStatus> status = Posix::statPath(path, Follow::yes);
  return status && S_ISDIR(status->mode);
}

bool isFile(const std::string& path) {
  const PosixResult<FileStatus> status = Posix::statPath(path, Follow::yes);
  return status && S_ISREG(status->mode);
}

}  // namespace

std::optional<Bundle> Bundle::ofRunningProgram() {
  const std::optional<std::string> executable = Posix::executablePath(::getpid());
  if (!executable) return std::nullopt;
  return ofExecutable(*executable);
}

Bundle Bundle::ofExecutable(std::string_view executablePath) {
  const std::string folder = PathText::deletingLastPathComponent(executablePath);
  const std::string contents = PathText::deletingLastPathComponent(folder);
  // "/Apps/X.app/Contents/MacOS/x" gives "/Apps/X.app"; an executable in any other layout gets its
  // own folder, as "/opt/x/tool" gives "/opt/x".
  if (PathText::lastPathComponent(folder) == "MacOS" && PathText::lastPathComponent(contents) == "Contents") {
    return Bundle(PathText::deletingLastPathComponent(contents));
  }
  return Bundle(folder);
}

bool Bundle::exists() const { return Posix::statPath(path_, Follow::yes).has_value(); }

std::string Bundle::resourcePath() const { return PathText::appendingPathComponent(path_, "Contents/Resources"); }

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view localization) const {
  // The name must be a single path component, so that a slash in it cannot lead the lookup to
  // another folder.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string folder = resourcePath();
  if (!localization.empty()) folder = PathText::appendingPathComponent(folder, std::string(localization) + ".lproj");
  std::string file(name);
  if (!type.empty()) file += "." + std::string(type);
  std::string path = PathText::appendingPathComponent(folder, file);
  if (!isFile(path)) return std::nullopt;
  return path;
}

std::string Bundle::localization(std::span<const std::string> preferredLanguages) const {
  const auto has = [&](std::string_view language) {
    return !language.empty() && language.find('/') == std::string_view::npos && !language.starts_with('.') &&
           isFolder(PathText::appendingPathComponent(resourcePath(), std::string(language) + ".lproj"));
  };
  for (const std::string& preferred : preferredLanguages) {
    if (has(preferred)) return preferred;
    // "pt-BR" tries pt-BR.lproj and then pt.lproj before the next preference, so a broader match
    // early in the list beats an exact one later.
    const std::string language = preferred.substr(0, preferred.find('-'));
    if (has(language)) return language;
  }
  // Returned without checking that its folder exists; pathForResource finds that out.
  return std::string(developmentLocalization);
}

std::string Bundle::localizedString(std::string_view key, std::span<const std::string> preferredLanguages,
                                    std::string_view table) const {
  const std::optional<std::string> path = pathForResource(table, "strings", localization(preferredLanguages));
  if (!path) return std::string(key);
  const std::optional<StringsTable> strings = StringsTable::readFile(*path);
  if (!strings) return std::string(key);
  // A key absent from the chosen table is not sought in another language.
  return strings->value(key).value_or(std::string(key));
}

}  // namespace vantle::platform
