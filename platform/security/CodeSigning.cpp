/*
 * Reads the running executable's signature, derives the team and version from it, and builds
 * requirement text through CodeRequirement. ownTeamIdentifier and ownBundleVersion share one
 * cached read, whose result, even a failure, stays until the process ends. ownSignature itself
 * reads the image anew on each call.
 */
#include "platform/security/CodeSigning.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/posix/Posix.h"
#include "platform/security/CodeRequirement.h"

namespace vantle::platform::security::CodeSigning {

bool isValidTeamIdentifier(std::string_view team) {
  // Explicit ranges keep the answer independent of the locale, which isalnum would not.
  return team.size() == 10 && std::all_of(team.begin(), team.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

std::optional<std::string> teamIdentifier(const Signature& signature) {
  if (!signature.teamIdentifier || !isValidTeamIdentifier(*signature.teamIdentifier)) return std::nullopt;
  return signature.teamIdentifier;
}

std::optional<Signature> ownSignature() {
  auto image = Posix::open("/proc/self/exe", O_RDONLY);
  if (!image) return std::nullopt;
  auto signature = Signature::read(image->borrow());
  if (!signature) return std::nullopt;
  return std::move(*signature);
}

namespace {

const std::optional<Signature>& cachedSignature() {
  // Initialisation of a local static runs once; threads arriving meanwhile wait for it, so no lock
  // is needed.
  static const std::optional<Signature> signature = ownSignature();
  return signature;
}

}  // namespace

const std::optional<std::string>& ownTeamIdentifier() {
  static const std::optional<std::string> team =
      cachedSignature() ? teamIdentifier(*cachedSignature()) : std::nullopt;
  return team;
}

const std::optional<std::string>& ownBundleVersion() {
  static const std::optional<std::string> version =
      cachedSignature() ? cachedSignature()->bundleVersion : std::nullopt;
  return version;
}

std::string requirement(std::string_view applicationIdentifier, std::string_view teamIdentifier,
                        const std::optional<std::string>& version) {
  // With no version, the version clause is left out of the text.
  return CodeRequirement{std::string(applicationIdentifier), std::string(teamIdentifier), version}.text();
}

}  // namespace vantle::platform::security::CodeSigning
