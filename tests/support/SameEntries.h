#pragma once

// Compares a list the code builds with the list written out in a test, naming each entry
// that differs, so that a misspelled or missing entry reads at a glance instead of two
// long lists printed side by side.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace vantle::testing {

// Equal entry by entry, in the same order.
template <typename Actual, typename Expected>
::testing::AssertionResult sameEntriesInOrder(const Actual& actual, const Expected& expected) {
  std::ostringstream differences;
  auto a = std::begin(actual);
  auto e = std::begin(expected);
  std::size_t index = 0;
  for (; a != std::end(actual) && e != std::end(expected); ++a, ++e, ++index) {
    if (std::string_view(*a) != std::string_view(*e)) {
      differences << "\n  #" << index << " is \"" << std::string_view(*a) << "\", expected \""
                  << std::string_view(*e) << "\"";
    }
  }
  for (; a != std::end(actual); ++a, ++index) {
    differences << "\n  #" << index << " \"" << std::string_view(*a) << "\" is one too many";
  }
  for (; e != std::end(expected); ++e, ++index) {
    differences << "\n  #" << index << " \"" << std::string_view(*e) << "\" is missing";
  }
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the entries differ:" << differences.str();
}

// The same entries, each as often, in any order.
template <typename Actual, typename Expected>
::testing::AssertionResult sameEntries(const Actual& actual, const Expected& expected) {
  // Positive: the code has it more often than expected; negative: less often.
  std::map<std::string, int, std::less<>> surplus;
  for (const auto& entry : actual) ++surplus[std::string(std::string_view(entry))];
  for (const auto& entry : expected) --surplus[std::string(std::string_view(entry))];
  std::ostringstream differences;
  for (const auto& [entry, count] : surplus) {
    if (count == 0) continue;
    differences << "\n  \"" << entry << "\" " << (count > 0 ? "is not expected" : "is missing");
    if (count > 1 || count < -1) differences << " (" << (count > 0 ? count : -count) << " times)";
  }
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the entries differ:" << differences.str();
}

}  // namespace vantle::testing
