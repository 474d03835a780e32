#pragma once

// The client requirement: which signed program may connect. It is built from the
// helper's own signature, shown in the platform's requirement language (text), and
// evaluated here against a signature read from a peer's image. What the language's
// "anchor apple generic" and certificate clauses stand for, trust in the file itself, is
// the caller's anchor check (PeerAdmission), since only the caller may walk folders.

#include <optional>
#include <string>
#include <string_view>

#include "platform/security/Signature.h"

namespace vantle::platform::security {

inline constexpr std::string_view getTaskAllowEntitlement = "com.apple.security.get-task-allow";

struct CodeRequirement {
  std::string identifier;
  std::string teamIdentifier;
  std::optional<std::string> minimumVersion;

  enum class Unmet { wrongIdentifier, wrongTeam, olderVersion, debuggable };

  // The requirement in the platform's requirement language.
  [[nodiscard]] std::string text() const;
  // Why the signature does not meet it; none when it does.
  [[nodiscard]] std::optional<Unmet> unmetBy(const Signature& signature) const;
};

// Orders version texts as the requirement language does: runs of digits by their value
// ("1.10" after "1.9", "01" equal to "1"), anything else byte by byte, a text before
// any longer text it begins. Negative, zero or positive, as strcmp.
[[nodiscard]] int compareVersions(std::string_view a, std::string_view b);

}  // namespace vantle::platform::security
