/*
 * Converts between a Signature and the property list stored in a program's section. Reading goes
 * from ElfSection's bytes through decode, and encode builds the same layout in reverse. Missing
 * values stay empty, so judging them is left to the caller.
 */
#include "platform/security/Signature.h"

#include "platform/plist/BinaryPropertyList.h"
#include "platform/security/ElfSection.h"

namespace vantle::platform::security {
namespace {

// Takes null so that a failed find can be passed straight in.
std::optional<std::string> stringAt(const PropertyList* value) {
  if (value == nullptr || value->string() == nullptr) return std::nullopt;
  return *value->string();
}

}  // namespace

std::expected<Signature, Signature::Failure> Signature::read(BorrowedFd file) {
  auto bytes = ElfSection::read(file, sectionName, maximumSize);
  if (!bytes) {
    // Reading trouble stays distinct; a missing, repeated or oversized section, or a file that is
    // not ELF, all become notSigned.
    return std::unexpected(bytes.error() == ElfSection::Failure::unreadable ? Failure::unreadable : Failure::notSigned);
  }
  auto signature = decode(*bytes);
  if (!signature) return std::unexpected(Failure::notSigned);
  return std::move(*signature);
}

std::optional<Signature> Signature::decode(std::span<const std::uint8_t> bytes) {
  auto root = BinaryPropertyList::read(bytes);
  if (!root || root->dictionary() == nullptr) return std::nullopt;
  Signature signature;
  signature.teamIdentifier = stringAt(root->find("TeamIdentifier"));
  if (const PropertyList* info = root->find("Info")) {
    signature.bundleIdentifier = stringAt(info->find("CFBundleIdentifier"));
    signature.bundleVersion = stringAt(info->find("CFBundleVersion"));
  }
  // Without a dictionary here the entitlements stay empty and the signature still decodes.
  if (const PropertyList* entitlements = root->find("Entitlements"); entitlements && entitlements->dictionary()) {
    signature.entitlements = *entitlements->dictionary();
  }
  return signature;
}

std::optional<std::vector<std::uint8_t>> Signature::encode() const {
  PropertyList::Dictionary info;
  if (bundleIdentifier) info.set("CFBundleIdentifier", *bundleIdentifier);
  if (bundleVersion) info.set("CFBundleVersion", *bundleVersion);
  PropertyList::Dictionary root;
  if (teamIdentifier) root.set("TeamIdentifier", *teamIdentifier);
  // Info and Entitlements are written even when empty, while absent strings get no key, so decode
  // finds them absent again.
  root.set("Info", std::move(info));
  root.set("Entitlements", entitlements);
  auto bytes = BinaryPropertyList::write(root);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace vantle::platform::security
