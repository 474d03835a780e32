/*
 * Finds one named section of a 64-bit little-endian ELF file and returns its bytes. The path runs
 * from the file header to the section table, then to the table of section names, and last to the
 * section itself. Offsets and sizes taken from the file are checked against its length before a
 * buffer is made or filled from them. Reading goes through pread, so the descriptor's own position
 * does not move.
 */
#include "platform/security/ElfSection.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vantle::platform::security::ElfSection {
namespace {

// Reads exactly size bytes at offset; a short file is as bad as a failed read.
bool readAt(BorrowedFd file, std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  while (done < size) {
    // pread may deliver less than asked, so each round continues after the bytes already read; 0
    // means end of file.
    const ssize_t n = ::pread(file.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether [offset, offset + size) lies inside a file of fileSize bytes, without overflow.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  // Subtracting avoids a sum that wraps. With fileSize 100, offset 90 and size 2^64 - 1, the sum
  // would wrap to 89 and pass, but the size exceeds the 10 bytes left and is refused.
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Failure> read(BorrowedFd file, std::string_view name, std::size_t limit) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(Failure::unreadable);
  if (!S_ISREG(status.st_mode)) return std::unexpected(Failure::notElf);
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);

  Elf64_Ehdr header{};
  if (!readAt(file, 0, &header, sizeof header)) return std::unexpected(Failure::notElf);
  // The entry size must match Elf64_Shdr because the table is read straight into an array of them.
  // e_shnum has 16 bits, so that array stays below 4 MiB.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
      header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum ||
      !inside(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), fileSize)) {
    return std::unexpected(Failure::notElf);
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!readAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    return std::unexpected(Failure::unreadable);
  }

  const Elf64_Shdr& names = sections[header.e_shstrndx];
  constexpr std::uint64_t maximumNames = 1 << 20;
  // A NOBITS section occupies no bytes in the file, so it cannot hold the names.
  if (names.sh_type == SHT_NOBITS || names.sh_size > maximumNames ||
      !inside(names.sh_offset, names.sh_size, fileSize)) {
    return std::unexpected(Failure::notElf);
  }
  std::vector<char> table(names.sh_size);
  if (!readAt(file, names.sh_offset, table.data(), table.size())) return std::unexpected(Failure::unreadable);

  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // With a 100-byte table and a 4-byte name, 95 is the last start that fits: 5 bytes remain, for
    // the name and its NUL.
    const std::uint64_t start = sections[i].sh_name;
    // The name must end inside the table: exactly name, then its NUL.
    if (start >= table.size() || table.size() - start <= name.size()) continue;
    if (std::memcmp(table.data() + start, name.data(), name.size()) != 0) continue;
    if (table[start + name.size()] != '\0') continue;
    // The scan continues after a match so that a duplicate name is refused instead of the first
    // one winning.
    if (found) return std::unexpected(Failure::ambiguous);
    found = i;
  }
  if (!found || sections[*found].sh_type == SHT_NOBITS) return std::unexpected(Failure::absent);
  const Elf64_Shdr& section = sections[*found];
  // Checked before the allocation, so a size stated in the file cannot demand a buffer beyond the
  // caller's limit.
  if (section.sh_size > limit) return std::unexpected(Failure::tooLarge);
  if (!inside(section.sh_offset, section.sh_size, fileSize)) return std::unexpected(Failure::notElf);
  std::vector<std::uint8_t> bytes(section.sh_size);
  if (!readAt(file, section.sh_offset, bytes.data(), bytes.size())) return std::unexpected(Failure::unreadable);
  return bytes;
}

}  // namespace vantle::platform::security::ElfSection
