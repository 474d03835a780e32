/*
 * Checks how a bundle's folder is found from an executable's path, and how resources and
 * translated strings are looked up inside it. A bundle is little more than a path: languages,
 * tables and files are sought under Contents/Resources, with one .lproj folder for each language.
 * The fixture builds such a tree on disk, and the tests ask for strings, files and the bundle's
 * existence.
 */
#include "platform/finder/Bundle.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/Posix.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

TEST(BundleTest, TheRunningProgramsBundleIsWhereItsExecutableLies) {
  struct Case {
    const char* executable;
    const char* bundle;
  };
  // The bundle is the folder above Contents/MacOS, and both names must be there in that order.
  // With MacOS alone, as in /opt/MacOS, or with neither, the executable's own folder is the
  // bundle.
  const Case cases[] = {
      {"/Applications/Vantle.app/Contents/PlugIns/VantleFinder.appex/Contents/MacOS/VantleFinder",
       "/Applications/Vantle.app/Contents/PlugIns/VantleFinder.appex"},
      {"/opt/build/finder/VantleFinder", "/opt/build/finder"},
      {"/opt/MacOS/VantleFinder", "/opt/MacOS"},
      {"/Contents/MacOS/x", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bundle::ofExecutable(c.executable).bundlePath(), c.bundle) << c.executable;

  const std::optional<Bundle> running = Bundle::ofRunningProgram();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->bundlePath(), Bundle::ofExecutable(*Posix::executablePath(::getpid())).bundlePath());
}

// Builds a fresh bundle tree for each test, with English, German, Brazilian Portuguese and French
// folders, so a test may rename or link parts without affecting another.
class LocalizedBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.makeFolder("X.appex/Contents/Resources/en.lproj");
    // Lookup goes by name, so the content need not be a real image.
    folder_.writeFile("X.appex/Contents/Resources/Image.png", "png");
    folder_.makeFolder("X.appex/Contents/Resources/de.lproj");
    folder_.makeFolder("X.appex/Contents/Resources/pt-BR.lproj");
    folder_.makeFolder("X.appex/Contents/Resources/fr.lproj");
    folder_.writeFile("X.appex/Contents/Resources/en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";");
    folder_.writeFile("X.appex/Contents/Resources/de.lproj/Localizable.strings", "\"Hello\" = \"Hallo\";");
    folder_.writeFile("X.appex/Contents/Resources/pt-BR.lproj/Localizable.strings", "\"Hello\" = \"Ol\xC3\xA1\";");
    // The value lacks quotes, so the table exists but cannot be read, which is a different case
    // from a language that has no folder.
    folder_.writeFile("X.appex/Contents/Resources/fr.lproj/Localizable.strings", "\"Hello\" = broken");
  }
  Bundle bundle() const { return Bundle(folder_ / "X.appex"); }
  testing::TemporaryFolder folder_;
};

TEST_F(LocalizedBundleTest, TheFirstPreferredLanguageWithATableIsUsed) {
  struct Case {
    const char* label;
    std::vector<std::string> preferred;
    const char* localization;
    const char* text;
  };
  // The preferred languages are tried in order, each exactly and then without its region, so
  // {"ja", "de-CH", "en"} settles on de before en is reached. The choice goes by the language
  // folder: fr is kept although its table is broken, and the key is returned instead of the
  // English text.
  const Case cases[] = {
      {"exact", {"de"}, "de", "Hallo"},
      {"region falls back to language", {"de-AT"}, "de", "Hallo"},
      {"region kept where it exists", {"pt-BR"}, "pt-BR", "Ol\xC3\xA1"},
      {"first that exists", {"ja", "de-CH", "en"}, "de", "Hallo"},
      {"none: the development language", {"ja"}, "en", "Hello"},
      {"nothing preferred", {}, "en", "Hello"},
      {"unreadable table gives the key", {"fr"}, "fr", "Hello"},
      {"no path tricks", {"../Resources/de"}, "en", "Hello"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle().localization(c.preferred), c.localization) << c.label;
    EXPECT_EQ(bundle().localizedString("Hello", c.preferred), c.text) << c.label;
  }
  const std::vector<std::string> german{"de"};
  EXPECT_EQ(bundle().localizedString("Missing key", german), "Missing key");
  // The German table in Localizable would give "Hallo", so getting the key back shows that the
  // named table is not replaced by the default one.
  EXPECT_EQ(bundle().localizedString("Hello", german, "Other"), "Hello") << "a table that does not exist";
}

TEST_F(LocalizedBundleTest, ResourcesAreFoundOnlyInsideTheBundle) {
  EXPECT_EQ(bundle().pathForResource("Image", "png"), folder_ / "X.appex/Contents/Resources/Image.png");
  EXPECT_EQ(bundle().pathForResource("Localizable", "strings", "de"),
            folder_ / "X.appex/Contents/Resources/de.lproj/Localizable.strings");
  EXPECT_FALSE(bundle().pathForResource("Image", "jpg"));
  // This path would lead back to the existing Image.png, so it is the form of the name that is
  // refused, not a missing file.
  EXPECT_FALSE(bundle().pathForResource("../Resources/Image", "png"));
  EXPECT_FALSE(bundle().pathForResource("en", "lproj")) << "a folder is no resource file";
}

TEST_F(LocalizedBundleTest, ExistsFollowsTheBundleFolder) {
  EXPECT_TRUE(bundle().exists());
  // The folder is moved rather than deleted, so that the link made below has a real bundle to
  // point at.
  std::filesystem::rename(folder_ / "X.appex", folder_ / "Moved.appex");
  EXPECT_FALSE(bundle().exists());
  folder_.makeLink("X.appex", folder_ / "Moved.appex");
  EXPECT_TRUE(bundle().exists()) << "a link to the bundle counts";
}

}  // namespace
}  // namespace vantle::platform
