/*
 * Maps each layer error to a fixed English text and back, comparing the text whole.
 */
#include "platform/ipc/LayerError.h"

#include <array>

namespace vantle::platform::ipc {
namespace {

// The reverse lookup searches only this list, so a new error must be added here as well as to the
// switch.
constexpr std::array<LayerError, 6> allErrors{LayerError::frameTooLarge,   LayerError::undecodableFrame,
                                              LayerError::malformedMessage, LayerError::unknownSelector,
                                              LayerError::wrongArguments,  LayerError::noReply};

}  // namespace

std::string_view message(LayerError error) {
  switch (error) {
    case LayerError::frameTooLarge: return "The message is larger than 4 MiB.";
    case LayerError::undecodableFrame: return "The message is not a binary property list holding a dictionary.";
    case LayerError::malformedMessage: return "The message is not a request.";
    case LayerError::unknownSelector: return "The helper has no such request.";
    case LayerError::wrongArguments: return "The request's arguments are not of the types the helper accepts.";
    case LayerError::noReply: return "The helper did not reply.";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "The helper did not reply.";
}

std::optional<LayerError> layerErrorFromMessage(std::string_view text) {
  for (const LayerError error : allErrors) {
    // The first match wins, so the texts must stay distinct for an error to survive the round
    // trip.
    if (message(error) == text) return error;
  }
  return std::nullopt;
}

}  // namespace vantle::platform::ipc
