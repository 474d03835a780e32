#pragma once

// The one text form protected data compares: Text::lowercasedComposed, under which byte
// equality of two lowered texts is canonical equivalence of the lower-cased texts.

#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace vantle::ProtectedData {

[[nodiscard]] inline std::string lowered(std::string_view text) { return platform::Text::lowercasedComposed(text); }

}  // namespace vantle::ProtectedData
