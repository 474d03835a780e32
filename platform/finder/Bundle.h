#pragma once

// A bundle folder on disk and its resources, laid out as
// <bundle>/Contents/Resources/<name>.<type> with localized tables in
// <bundle>/Contents/Resources/<language>.lproj/<table>.strings. A value naming
// the folder; every read goes to the disk again. Safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::platform {

class Bundle {
 public:
  // The language whose table holds the keys themselves.
  static constexpr std::string_view developmentLocalization = "en";

  explicit Bundle(std::string bundlePath) : path_(std::move(bundlePath)) {}

  // The bundle of the running program: X for an executable at X/Contents/MacOS/<name>,
  // otherwise the folder holding the executable. None when /proc/self/exe cannot be read.
  [[nodiscard]] static std::optional<Bundle> ofRunningProgram();
  // The same rule for an executable path.
  [[nodiscard]] static Bundle ofExecutable(std::string_view executablePath);

  [[nodiscard]] const std::string& bundlePath() const { return path_; }
  // Something exists at the bundle's path (links followed).
  [[nodiscard]] bool exists() const;
  [[nodiscard]] std::string resourcePath() const;

  // The path of an existing resource file, from the localization's folder when
  // one is named.
  [[nodiscard]] std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                                           std::string_view localization = {}) const;

  // The localization used for these preferred languages: the first that has a
  // folder ("de-CH" tries "de-CH", then "de"), else developmentLocalization.
  [[nodiscard]] std::string localization(std::span<const std::string> preferredLanguages) const;

  // The key's value in the table of that localization; the key itself when the
  // table or the entry is missing or the table cannot be read.
  [[nodiscard]] std::string localizedString(std::string_view key, std::span<const std::string> preferredLanguages,
                                            std::string_view table = "Localizable") const;

 private:
  std::string path_;
};

}  // namespace vantle::platform
