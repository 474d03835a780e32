/*
 * Checks how a native messaging manifest is recognised, how the program path is read from its
 * JSON, and when that program counts as missing. The tests climb from the file name and the raw
 * text, through single status calls, to real entries of a manifest folder, where the steps
 * combine. Doubt is answered with no: unreadable, oversized or relative input expects no report,
 * while links that lead nowhere expect one. A forwarding file system plays the mounted volumes and
 * failing status calls.
 */
#include "privileged/folders/NativeMessagingManifest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/ForwardingFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using NativeMessagingManifest::programPath;

std::optional<std::string> pathIn(const std::string& json) {
  return programPath(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Builds a manifest of at least size bytes. The program text goes in unescaped, so it must hold no
// quote or backslash.
std::string manifest(const std::string& program, std::size_t size = 0) {
  std::string json = R"({"name": "com.example.host", "path": ")" + program + R"(", "type": "stdio"})";
  // Pads with spaces before the closing brace, where JSON allows them, so the text stays valid:
  // with size 200 and 150 bytes of text, 50 spaces go in.
  if (json.size() < size) json.insert(json.size() - 1, std::string(size - json.size(), ' '));
  return json;
}

TEST(NativeMessagingManifestTest, OnlyAJsonExtensionInLowerCaseIsAManifest) {
  const struct {
    const char* path;
    bool manifest;
  } cases[] = {
      {"/Library/Google/Chrome/NativeMessagingHosts/com.example.host.json", true},
      {"host.json", true},
      {"host.JSON", false},
      {"host.json.bak", false},
      {"host", false},
      {".json", false},
  };
  for (const auto& row : cases) EXPECT_EQ(NativeMessagingManifest::isManifestFile(row.path), row.manifest) << row.path;
}

TEST(NativeMessagingManifestTest, TheProgramIsTheTopLevelAbsolutePath) {
  const struct {
    const char* label;
    std::string json;
    std::optional<std::string> program;
  } cases[] = {
      {"a manifest", manifest("/Applications/Example.app/Contents/MacOS/host"),
       "/Applications/Example.app/Contents/MacOS/host"},
      {"an escaped slash", R"({"path": "\/usr\/local\/bin\/host"})", "/usr/local/bin/host"},
      {"the last of two", R"({"path": "/first", "path": "/second"})", "/second"},
      {"relative", R"({"path": "bin/host"})", std::nullopt},
      {"empty", R"({"path": ""})", std::nullopt},
      {"with a NUL", R"({"path": "/bin/host\u0000.txt"})", std::nullopt},
      {"a number", R"({"path": 7})", std::nullopt},
      {"an object", R"({"path": {"path": "/x"}})", std::nullopt},
      {"only deeper down", R"({"host": {"path": "/x"}})", std::nullopt},
      {"no path", R"({"name": "x"})", std::nullopt},
      {"an array at the top", R"([{"path": "/x"}])", std::nullopt},
      {"a string at the top", R"("/x")", std::nullopt},
      {"cut short", R"({"path": "/x")", std::nullopt},
      {"trailing text", R"({"path": "/x"} more)", std::nullopt},
      {"not UTF-8", "{\"path\": \"/x\xff\"}", std::nullopt},
      {"deeply nested beside it",
       R"({"path": "/x", "deep": )" + std::string(30000, '[') + std::string(30000, ']') + "}", "/x"},
  };
  // The 30000 nested arrays must neither fail the parse nor exhaust the stack, as the path beside
  // them still counts. The last of two equal keys wins.
  for (const auto& row : cases) EXPECT_EQ(pathIn(row.json), row.program) << row.label;
}

// /Volumes stands for a mounted volume only in a test: the real one is the machine's own.
class MountedVolumes final : public platform::ForwardingFileSystem {
 public:
  explicit MountedVolumes(std::string stand) : ForwardingFileSystem(platform::linuxFileSystem()), stand_(stand) {}
  std::string mounted;  // the name of the one volume attached, if any
  int error = 0;        // what status of a missing program fails with, when set

  platform::PosixResult<platform::FileStatus> statusAt(platform::BorrowedFd folder, const std::string& name,
                                                       platform::Follow follow) override {
    // Checked before the name, so a set error fails every status call, under /Volumes or not.
    if (error != 0) return std::unexpected(platform::PosixError(error));
    if (name.starts_with("/Volumes/")) {
      // Only the volume's own name exists; whatever lies on it is always ENOENT, which lets a test
      // ask for a missing program on a present volume.
      if (!mounted.empty() && name == "/Volumes/" + mounted) {
        return ForwardingFileSystem::statusAt(folder, stand_, follow);
      }
      return std::unexpected(platform::PosixError(ENOENT));
    }
    return ForwardingFileSystem::statusAt(folder, name, follow);
  }

 private:
  std::string stand_;
};

TEST(NativeMessagingManifestTest, AProgramIsGoneOnlyWhenCertainlyNotThere) {
  testing::TemporaryFolder folder;
  const std::string present = folder.writeFile("host", "#!/bin/sh\n", 0755);
  folder.writeFile("file", "");
  MountedVolumes fs(folder.path());

  EXPECT_FALSE(NativeMessagingManifest::programIsGone(fs, present));
  EXPECT_TRUE(NativeMessagingManifest::programIsGone(fs, folder / "missing"));
  EXPECT_TRUE(NativeMessagingManifest::programIsGone(fs, folder / "file/below"));  // ENOTDIR

  // On another volume: gone only while that volume is attached.
  EXPECT_FALSE(NativeMessagingManifest::programIsGone(fs, "/Volumes/Tools/bin/host"));
  // The same question as before, with the same ENOENT for the program: only the volume's own
  // status has changed, so the answer turns on it.
  fs.mounted = "Tools";
  EXPECT_TRUE(NativeMessagingManifest::programIsGone(fs, "/Volumes/Tools/bin/host"));
  EXPECT_TRUE(NativeMessagingManifest::programIsGone(fs, "/Volumes/Other"));  // the volume itself, not a program on it

  // Any other failure cannot tell, so the program counts as there.
  fs.error = EACCES;
  EXPECT_FALSE(NativeMessagingManifest::programIsGone(fs, folder / "missing"));
  fs.error = EIO;
  EXPECT_FALSE(NativeMessagingManifest::programIsGone(fs, folder / "missing"));
}

TEST(NativeMessagingManifestTest, ItemsOfAManifestFolderThatStartAMissingProgram) {
  testing::TemporaryFolder folder;
  const std::string present = folder.writeFile("present-host", "#!/bin/sh\n", 0755);
  const std::string gone = folder / "gone-host";
  folder.makeFolder("hosts");
  folder.writeFile("hosts/gone.json", manifest(gone));
  folder.writeFile("hosts/present.json", manifest(present));
  folder.writeFile("hosts/upper.JSON", manifest(gone));
  // The two size cases sit on either side of the limit: exactly maximumFileSize bytes is still
  // read, one more is not.
  folder.writeFile("hosts/exactly.json", manifest(gone, NativeMessagingManifest::maximumFileSize));
  folder.writeFile("hosts/over.json", manifest(gone, NativeMessagingManifest::maximumFileSize + 1));
  folder.writeFile("hosts/broken.json", "{\"path\": ");
  folder.writeFile("hosts/relative.json", manifest("bin/host"));
  folder.makeLink("hosts/dangling.json", folder / "nowhere");
  // Leads to a manifest whose program is gone, yet expects no: an item that is a link is judged by
  // whether it leads somewhere, not by the text it leads to.
  folder.makeLink("hosts/leads-somewhere.json", folder / "hosts/gone.json");
  folder.makeLink("hosts/loop.json", folder / "hosts/loop.json");
  folder.makeFolder("hosts/folder.json");

  const auto hosts = DirectoryHandle::openPath(platform::linuxFileSystem(), folder / "hosts").value();
  // Opens the item and then reads its entry's status, the pair a caller hands over; value() throws
  // if either fails.
  const auto startsMissing = [&](const std::string& name) {
    const auto item = OpenItem::inFolder(hosts, name).value();
    return NativeMessagingManifest::startsMissingProgram(*item, hosts->statEntry(name).value());
  };
  const struct {
    const char* name;
    bool missing;
  } cases[] = {
      {"gone.json", true},
      {"present.json", false},
      {"upper.JSON", false},
      {"exactly.json", true},
      {"over.json", false},
      {"broken.json", false},
      {"relative.json", false},
      {"dangling.json", true},
      {"leads-somewhere.json", false},
      {"loop.json", true},
      {"folder.json", false},
  };
  for (const auto& row : cases) EXPECT_EQ(startsMissing(row.name), row.missing) << row.name;

  // A manifest replaced after it was looked at is not read.
  const auto item = OpenItem::inFolder(hosts, "gone.json").value();
  const auto status = hosts->statEntry("gone.json").value();
  // Same text as the old manifest, so a no can come only from noticing that the file itself is
  // another one.
  folder.writeFile("replacement", manifest(gone));
  // rename puts a new inode under the old name, while status still describes the former one.
  std::filesystem::rename(folder / "replacement", folder / "hosts/gone.json");
  EXPECT_FALSE(NativeMessagingManifest::startsMissingProgram(*item, status));
}

}  // namespace
}  // namespace vantle
