#pragma once

// Browser wallets: the storage a wallet extension keeps inside a browser profile, where no
// fixed path names it. Recognised by the identifier of the extension that owns it, looked
// up by its SHA-256 digest in two fixed sets (only digests are held, never identifiers),
// and by a wallet's mnemonic marker in a profile's "Preferences" file.
//
// isWalletStorage and profileFolder judge path text only. profileHoldsWallet,
// fileHoldsMnemonic and lookForWallets read names (and one "Preferences" file per profile,
// at most 64 MiB) and count as protected whenever they cannot tell: a storage folder that
// cannot be listed, a "Preferences" file too large or unreadable, a folder with too many
// entries. lookForWallets goes through cachedLook (look name "wallet"). Nothing here
// throws; every function may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/posix/FileSystem.h"
#include "privileged/protected/WholeLook.h"

namespace vantle::ProtectedData {

// Digests of the identifiers of Chromium-family wallet extensions (the 32-letter
// extension identifier) and of Firefox wallet add-ons (the ".xpi" file name without its
// ending): SHA-256 of the lower-cased identifier, 64 lower-case hexadecimal digits.
[[nodiscard]] const std::unordered_set<std::string_view>& chromiumWalletDigests();
[[nodiscard]] const std::unordered_set<std::string_view>& firefoxWalletDigests();

// The digest of an identifier as the sets hold it; none should the digest not be made.
[[nodiscard]] std::optional<std::string> identifierDigest(std::string_view identifier);

// The storage folders of a profile, in the order they are looked at.
[[nodiscard]] std::span<const std::string_view> profileStorageFolders();

// The key a profile's "Preferences" file writes for a wallet's mnemonic, quotes included.
inline constexpr std::string_view mnemonicMarker = "\"encrypted_mnemonic\"";
// The largest "Preferences" file that is searched; a larger one counts as holding a marker.
inline constexpr std::int64_t preferencesSizeLimit = 67108864;

// The entry called name in a folder called parent (both lower-cased by the caller) is a
// listed wallet extension's storage: a "local extension settings" entry named by a listed
// identifier, an "indexeddb" entry "chrome-extension_<identifier>_0" (or followed by
// ".indexeddb." and more), or an "extensions" entry "<add-on identifier>.xpi".
[[nodiscard]] bool isWalletStorage(std::string_view name, std::string_view parent);

// The browser profile the path lies in: the folder above the last "Local Storage" or
// "Storage" component, or the folder holding a final "Preferences" component (letter
// case aside). The components are kept as written.
[[nodiscard]] std::optional<std::string> profileFolder(std::string_view path);

// The folder holds a listed wallet extension's storage in one of its storage folders
// (links followed), or a storage folder that cannot be listed, or a "Preferences" file
// for which fileHoldsMnemonic holds.
[[nodiscard]] bool profileHoldsWallet(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                      std::string_view folder);

// The regular file at the path (a final link not followed) holds mnemonicMarker, is
// larger than preferencesSizeLimit, or cannot be read. False when nothing is there or it
// is no regular file.
[[nodiscard]] bool fileHoldsMnemonic(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path);

// A wallet at or around the path: found when it lies in, is, or holds as a child or
// grandchild a profile that holds a wallet, or is itself a wallet extension's storage.
[[nodiscard]] Finding lookForWallets(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path);
// The same for an entry at a place the caller has open already, path being its text.
[[nodiscard]] Finding lookForWallets(const LookPlace& place, std::string_view path);

}  // namespace vantle::ProtectedData
