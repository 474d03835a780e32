#pragma once

// The one text form protected data compares: full Unicode lower-casing of the whole text
// (invalid UTF-8 read as U+FFFD), in canonical composition, so that byte equality of two
// lowered texts is canonical equivalence of the lower-cased texts. Pure and thread-safe.

#include <string>
#include <string_view>

namespace vantle::ProtectedData {

[[nodiscard]] std::string lowered(std::string_view text);

}  // namespace vantle::ProtectedData
