#pragma once

// Every reason the helper turns down a request, or one item of a request, with its own
// sentence. The sentence is the case's value: it is all a refusal carries to the user.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class HelperRefusal {
  outOfDate,
  notAllowed,
  notAuthorized,
  tooManyItems,
  noTrash,
  pathTooLong,
  cannotKeepRecord,
  cannotReadRecord,
  notInTrash,
  notInRecord,
  invalidRequest,
  missingConfiguration,
  declaredTwice,
  keptByTheHelper,
  anotherDisk,
  ranOutOfTime,
};

// The sentence the user sees, UTF-8, with typographic apostrophes.
[[nodiscard]] std::string_view message(HelperRefusal refusal);

// The case whose message is exactly this text; none for any other text.
[[nodiscard]] std::optional<HelperRefusal> fromMessage(std::string_view text);

// The sixteen cases in declaration order.
[[nodiscard]] const std::array<HelperRefusal, 16>& allCases();

// What the request log records for a refused request: "refused. " and the message.
[[nodiscard]] std::string refusedLogText(HelperRefusal refusal);

}  // namespace vantle

// Hashing follows the message, as equality does.
template <>
struct std::hash<vantle::HelperRefusal> {
  std::size_t operator()(vantle::HelperRefusal refusal) const noexcept {
    return std::hash<std::string_view>{}(vantle::message(refusal));
  }
};
