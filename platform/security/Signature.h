#pragma once

// The stand-in for a program's code signature: an ELF section named .vantle_signature
// holding a binary property list
//   {"TeamIdentifier": string,
//    "Info": {"CFBundleIdentifier": string, "CFBundleVersion": string},
//    "Entitlements": dictionary}
// written by the build. It is read from an open file only. A value of the wrong type
// counts as absent; a section that is not such a dictionary counts as no signature.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::security {

struct Signature {
  static constexpr std::string_view sectionName = ".vantle_signature";
  static constexpr std::size_t maximumSize = 64 * 1024;

  std::optional<std::string> teamIdentifier;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundleVersion;
  PropertyList::Dictionary entitlements;

  enum class Failure {
    unreadable,  // the file could not be read
    notSigned,   // no section, or one that is not a signature
  };

  [[nodiscard]] static std::expected<Signature, Failure> read(BorrowedFd file);
  [[nodiscard]] static std::optional<Signature> decode(std::span<const std::uint8_t> bytes);
  // The section's bytes; fails only for text that is not UTF-8.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> encode() const;
};

}  // namespace vantle::platform::security
