/*
 * Gives GoogleTest a word for each answer in a failed comparison. It finds these overloads by
 * argument type, so they must stay in the namespace of the enums.
 */
#pragma once

// Readable test messages for the answers of looks.

#include <ostream>

#include "privileged/protected/FolderLooks.h"
#include "privileged/protected/WholeLook.h"

namespace vantle::ProtectedData {

inline void PrintTo(Finding finding, std::ostream* out) {
  // Indexed by the enumerator's value, so both must keep one order.
  constexpr const char* names[] = {"found", "nothing", "notKnown", "tooMany"};
  *out << names[static_cast<int>(finding)];
}

inline void PrintTo(WalkEnd end, std::ostream* out) {
  constexpr const char* names[] = {"completed", "stopped", "unreadable", "tooMany"};
  *out << names[static_cast<int>(end)];
}

inline void PrintTo(Unlisted failure, std::ostream* out) {
  *out << (failure == Unlisted::closed ? "closed" : "tooMany");
}

}  // namespace vantle::ProtectedData
