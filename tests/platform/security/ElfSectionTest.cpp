/*
 * Reads signatures and raw sections from the test clients that the build made, and from damaged
 * copies of one of them. Signature::read is checked for its fields and ElfSection::read mostly for
 * the failure it gives: absent, tooLarge or notElf. Both work on an open descriptor, not a path,
 * so the UniqueFd from openFile must live through the read. Whatever gets cut or altered is a copy
 * in a temporary folder; the built clients are only read.
 */
#include "platform/security/ElfSection.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/posix/Posix.h"
#include "platform/security/Signature.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform::security {
namespace {

const std::string kClients = VANTLE_TEST_CLIENTS;

// A failed open marks the test as failed but does not stop it; the caller gets an empty UniqueFd.
UniqueFd openFile(const std::string& path) {
  auto fd = Posix::open(path, O_RDONLY);
  EXPECT_TRUE(fd) << path;
  return fd ? std::move(*fd) : UniqueFd();
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SignatureTest, TheBuildSignsTheClientAndEachVariantDiffersInOneValue) {
  const struct {
    const char* file;
    std::optional<std::string> team;
    std::optional<std::string> identifier;
    std::optional<std::string> version;
    bool debuggable;
  } cases[] = {
      {"vantle_test_client", VANTLE_TEAM, "com.quarnel.Vantle", VANTLE_VERSION, false},
      {"vantle_test_client_other_team", "OTHERTEAM9", "com.quarnel.Vantle", VANTLE_VERSION, false},
      {"vantle_test_client_other_identifier", VANTLE_TEAM, "com.quarnel.Vantle.Other", VANTLE_VERSION, false},
      {"vantle_test_client_older", VANTLE_TEAM, "com.quarnel.Vantle", "0.9", false},
      {"vantle_test_client_debuggable", VANTLE_TEAM, "com.quarnel.Vantle", VANTLE_VERSION, true},
  };
  for (const auto& row : cases) {
    const auto signature = Signature::read(openFile(kClients + "/" + row.file).borrow());
    ASSERT_TRUE(signature) << row.file;
    EXPECT_EQ(signature->teamIdentifier, row.team) << row.file;
    EXPECT_EQ(signature->bundleIdentifier, row.identifier) << row.file;
    EXPECT_EQ(signature->bundleVersion, row.version) << row.file;
    EXPECT_EQ(signature->entitlements.contains("com.apple.security.get-task-allow"), row.debuggable) << row.file;
  }
  EXPECT_EQ(Signature::read(openFile(kClients + "/vantle_test_client_unsigned").borrow()),
            std::unexpected(Signature::Failure::notSigned));
}

TEST(SignatureTest, IsReadFromTheFileThatWasOpenedNotFromWhatThePathNamesLater) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "client";
  std::filesystem::copy_file(kClients + "/vantle_test_client", path);
  const UniqueFd opened = openFile(path);
  // The other team's client is copied beside the path and renamed over it. The rename only changes
  // which file the name leads to, while copying straight onto the path would rewrite the very file
  // that is open.
  std::filesystem::copy_file(kClients + "/vantle_test_client_other_team", folder / "swap");
  std::filesystem::rename(folder / "swap", path);
  EXPECT_EQ(Signature::read(opened.borrow())->teamIdentifier, VANTLE_TEAM);
}

TEST(ElfSectionTest, NamesThatAreNotTheSectionsAreNotFound) {
  const UniqueFd client = openFile(kClients + "/vantle_test_client");
  EXPECT_TRUE(ElfSection::read(client.borrow(), ".vantle_signature", 65536));
  // One character short here and one too many below: a match on a mere prefix, in either
  // direction, would find the section.
  EXPECT_EQ(ElfSection::read(client.borrow(), ".vantle_signatur", 65536), std::unexpected(ElfSection::Failure::absent));
  EXPECT_EQ(ElfSection::read(client.borrow(), ".vantle_signature2", 65536),
            std::unexpected(ElfSection::Failure::absent));
  EXPECT_EQ(ElfSection::read(client.borrow(), ".vantle_signature", 8), std::unexpected(ElfSection::Failure::tooLarge));
  // .bss takes no room in the file.
  EXPECT_EQ(ElfSection::read(client.borrow(), ".bss", 1 << 30), std::unexpected(ElfSection::Failure::absent));
}

TEST(ElfSectionTest, FilesThatAreNotElfOrAreCutShortGiveAnErrorNeverACrash) {
  testing::TemporaryFolder folder;
  const std::string whole = contents(kClients + "/vantle_test_client");
  EXPECT_EQ(ElfSection::read(openFile(folder.writeFile("text", "#!/bin/sh\necho hi\n")).borrow(), ".vantle_signature",
                             65536),
            std::unexpected(ElfSection::Failure::notElf));
  EXPECT_EQ(ElfSection::read(openFile(folder.makeFolder("folder")).borrow(), ".vantle_signature", 65536),
            std::unexpected(ElfSection::Failure::notElf));
  // Cut at lengths across the whole file and at every length of its last 4 KiB: the
  // section table lies at the end, so every cut loses it.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length < whole.size(); length += 997) lengths.push_back(length);
  // A file of 4096 bytes or less starts from 0, as the unsigned subtraction would wrap round. Both
  // loops stop short of the full length, since the uncut file is readable.
  for (std::size_t length = whole.size() > 4096 ? whole.size() - 4096 : 0; length < whole.size(); ++length) {
    lengths.push_back(length);
  }
  // Cut from the longest length down, so one copy serves every cut.
  std::sort(lengths.rbegin(), lengths.rend());
  const std::string path = folder / "cut";
  { std::ofstream(path, std::ios::binary) << whole; }
  for (const std::size_t length : lengths) {
    // Shortens the copy in place. Growing it again would bring zeros instead of the lost bytes,
    // hence the falling order.
    std::filesystem::resize_file(path, length);
    EXPECT_FALSE(ElfSection::read(openFile(path).borrow(), ".vantle_signature", 65536)) << length;
  }
  // Section offsets pointing past the end, as a hostile file would have them.
  std::string broken = whole;
  // The offset is a 64-bit little-endian number in bytes 0x28 to 0x2f. With 0x7f rather than 0xff
  // on top it is huge yet still positive when read as signed, so a check for negative offsets
  // alone would not catch it.
  broken[0x28] = '\xff';  // e_shoff's low byte
  broken[0x2f] = '\x7f';  // and its high byte
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << broken; }
  EXPECT_EQ(ElfSection::read(openFile(path).borrow(), ".vantle_signature", 65536),
            std::unexpected(ElfSection::Failure::notElf));
}

}  // namespace
}  // namespace vantle::platform::security
