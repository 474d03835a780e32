#pragma once

// The helper's own signature, and the requirement it builds from it for its clients.
// The own values are read once per process from the running image (opened through
// /proc/self/exe, which the kernel binds to this process's executable) and kept.

#include <optional>
#include <string>
#include <string_view>

#include "platform/security/Signature.h"

namespace vantle::platform::security::CodeSigning {

// Exactly 10 characters, each an ASCII digit or upper-case ASCII letter.
[[nodiscard]] bool isValidTeamIdentifier(std::string_view team);
// The signature's team identifier when it is valid; none otherwise.
[[nodiscard]] std::optional<std::string> teamIdentifier(const Signature& signature);

// This process's signature; none when its image cannot be read or carries none.
[[nodiscard]] std::optional<Signature> ownSignature();
// The two values the helper needs, computed on first call (from any thread) and kept.
[[nodiscard]] const std::optional<std::string>& ownTeamIdentifier();
[[nodiscard]] const std::optional<std::string>& ownBundleVersion();

// The requirement text: identifier, anchor, team, version (when known) and the
// certificate and entitlement clauses, joined with nothing between them.
[[nodiscard]] std::string requirement(std::string_view applicationIdentifier, std::string_view teamIdentifier,
                                      const std::optional<std::string>& version);

}  // namespace vantle::platform::security::CodeSigning
