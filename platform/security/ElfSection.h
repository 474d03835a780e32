#pragma once

// One named section of an ELF file, read through an open descriptor with positioned
// reads, so that what is read is the file that was opened, never whatever a path names
// later. The file is untrusted: every offset and size is checked against the file's
// length before use, and nothing larger than the limits below is read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace vantle::platform::security::ElfSection {

enum class Failure {
  unreadable,  // the descriptor could not be read
  notElf,      // not a 64-bit little-endian ELF file with a section table, or a table that does not fit
  absent,      // no section of that name (or one with no bytes in the file)
  ambiguous,   // more than one section of that name
  tooLarge,    // the section is larger than the limit
};

inline constexpr std::size_t maximumSections = 65535;

// The bytes of the one section called name, at most limit bytes long.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Failure> read(BorrowedFd file, std::string_view name,
                                                                     std::size_t limit);

}  // namespace vantle::platform::security::ElfSection
