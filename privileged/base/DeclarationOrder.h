#pragma once

// The one check every table of an enumeration's sentences (or words) makes at compile
// time: its rows list the cases in declaration order, so that a case's value indexes its
// own row and no case is missing or listed twice.

#include <cstddef>

namespace vantle::DeclarationOrder {

// Whether row i of the table is about the case whose value is i; caseOf gives a row's case.
template <typename Table, typename CaseOf>
[[nodiscard]] constexpr bool holds(const Table& table, CaseOf caseOf) {
  std::size_t index = 0;
  for (const auto& row : table) {
    if (static_cast<std::size_t>(caseOf(row)) != index) return false;
    ++index;
  }
  return true;
}

}  // namespace vantle::DeclarationOrder
