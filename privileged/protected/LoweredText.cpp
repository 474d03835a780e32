#include "privileged/protected/LoweredText.h"

#include <algorithm>

#include "platform/text/Text.h"

namespace vantle::ProtectedData {

std::string lowered(std::string_view text) {
  // Most names are ASCII, which lower-cases byte by byte and is already composed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return platform::Text::nfc(platform::Text::lowercased(text));
}

}  // namespace vantle::ProtectedData
