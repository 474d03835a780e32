/*
 * Checks the parser for tables of quoted keys and values: which texts it accepts, which it refuses
 * whole, and how a parsed table is searched and read from a file. Accepted rows compare the
 * complete map, so a lost or extra entry fails as well as a wrong value.
 */
#include "platform/finder/StringsTable.h"

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

TEST(StringsTableTest, AcceptedTablesReadAsWritten) {
  struct Case {
    const char* label;
    std::string text;
    Entries entries;
  };
  // The escapes name UTF-16 units and the results are UTF-8. In the surrogate pair row, D83C gives
  // 0x3C * 0x400 = 0xF000 and DFB5 gives 0x3B5; with 0x10000 added that is U+1F3B5, the four bytes
  // F0 9F 8E B5.
  const Case cases[] = {
      {"empty", "", {}},
      {"comments only", "/* a */ // b\n", {}},
      {"one entry", "\"Key\" = \"Wert\";", {{"Key", "Wert"}}},
      {"spacing and comments between", "/*x*/\n \"A\"/*y*/=//z\n\"B\"\t;", {{"A", "B"}}},
      {"key alone maps to itself", "\"Same\";", {{"Same", "Same"}}},
      {"escapes", R"("q\"b\\n\n" = "t\tr\r'\'";)", {{"q\"b\\n\n", "t\tr\r''"}}},
      {"unicode escape", R"("\U2026" = "\u00e9";)", {{"\xE2\x80\xA6", "\xC3\xA9"}}},
      {"surrogate pair", R"("x" = "\UD83C\UDFB5";)", {{"x", "\xF0\x9F\x8E\xB5"}}},
      {"byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
      {"UTF-8 text", "\"Uninstall with Vantle\xE2\x80\xA6\" = \"D\xC3\xA9sinstaller\";",
       {{"Uninstall with Vantle\xE2\x80\xA6", "D\xC3\xA9sinstaller"}}},
      {"the later entry wins", "\"a\" = \"1\"; \"a\" = \"2\";", {{"a", "2"}}},
      {"empty value", "\"a\" = \"\";", {{"a", ""}}},
  };
  for (const Case& c : cases) {
    const std::optional<StringsTable> table = StringsTable::parse(c.text);
    // The assertion ends the test at a refused row, before the empty optional would be
    // dereferenced.
    ASSERT_TRUE(table) << c.label;
    EXPECT_EQ(table->entries(), c.entries) << c.label;
  }
}

TEST(StringsTableTest, MalformedTablesAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"no semicolon", "\"a\" = \"b\""},
      {"unquoted key", "a = \"b\";"},
      {"unterminated string", "\"a\" = \"b;"},
      {"unterminated comment", "\"a\" = \"b\"; /* open"},
      {"missing value", "\"a\" = ;"},
      {"cut escape", "\"a\" = \"\\"},
      {"short unicode escape", R"("a" = "\U20";)"},
      {"lone high surrogate", R"("a" = "\UD83C";)"},
      {"lone low surrogate", R"("a" = "\UDFB5";)"},
      {"not UTF-8", "\"a\" = \"\xFF\";"},
      {"stray text", "\"a\" = \"b\"; x"},
  };
  for (const auto& [label, text] : cases) EXPECT_FALSE(StringsTable::parse(text)) << label;
}

TEST(StringsTableTest, ValuesAreLookedUpByExactKey) {
  const StringsTable table = *StringsTable::parse("\"Caf\xC3\xA9\" = \"x\";");
  EXPECT_EQ(table.value("Caf\xC3\xA9"), "x");
  // The two keys differ in the case of the first letter alone, so a lookup that folds case would
  // fail here.
  EXPECT_EQ(table.value("caf\xC3\xA9"), std::nullopt);
}

TEST(StringsTableTest, ReadFileRefusesMissingAndOversizedFiles) {
  const testing::TemporaryFolder folder;
  EXPECT_TRUE(StringsTable::readFile(folder.writeFile("ok.strings", "\"a\" = \"b\";")));
  EXPECT_FALSE(StringsTable::readFile(folder / "missing.strings"));
  // The text is a valid comment, so size is the sole reason to refuse it: the four comment marks
  // put it four bytes over the limit.
  const std::string huge = "/*" + std::string(StringsTable::maximumFileBytes, ' ') + "*/";
  EXPECT_FALSE(StringsTable::readFile(folder.writeFile("huge.strings", huge)));
}

}  // namespace
}  // namespace vantle::platform
