/*
 * Checks a reader that returns a file's whole content or nothing, depending on a byte limit and on
 * what the path leads to. The files are made in a temporary folder, apart from one system device.
 */
#include "platform/finder/SmallFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

TEST(SmallFileTest, ReadsWholeFilesUpToTheLimit) {
  const testing::TemporaryFolder folder;
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after the first letter.
  const std::string bytes("a\0b\xFF", 4);
  const std::string file = folder.writeFile("data", bytes);
  EXPECT_EQ(SmallFile::read(file, 4), bytes);
  EXPECT_EQ(SmallFile::read(file, 3), std::nullopt) << "one byte over";
  EXPECT_EQ(SmallFile::read(folder.writeFile("empty", ""), 0), "");

  const std::string large(100000, 'x');
  EXPECT_EQ(SmallFile::read(folder.writeFile("large", large), large.size()), large) << "more than one read";
  EXPECT_EQ(SmallFile::read(folder.makeLink("link", file), 4), bytes) << "links are followed";
}

TEST(SmallFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const testing::TemporaryFolder folder;
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(SmallFile::read(fifo, 100), std::nullopt) << "returns at once, no writer needed";
  EXPECT_EQ(SmallFile::read(folder.makeFolder("folder"), 100), std::nullopt);
  EXPECT_EQ(SmallFile::read(folder / "missing", 100), std::nullopt);
  // This device never reaches an end of file, so it has to be refused by its kind.
  EXPECT_EQ(SmallFile::read("/dev/zero", 100), std::nullopt);
}

}  // namespace
}  // namespace vantle::platform
