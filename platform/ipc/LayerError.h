#pragma once

// The connection layer's own answers to a message that never reaches the exported object.
// Their texts are for the client program, not for the user.

#include <optional>
#include <string_view>

namespace vantle::platform::ipc {

enum class LayerError {
  frameTooLarge,     // the length says more than 4 MiB
  undecodableFrame,  // not a binary property list with a dictionary at its root
  malformedMessage,  // a dictionary without an integer id, a string selector and an array of arguments
  unknownSelector,   // the exported interface has no such selector
  wrongArguments,    // too many or too few arguments, or one of a type the interface does not allow
  noReply,           // the exported object let the request go without replying
};

[[nodiscard]] std::string_view message(LayerError error);
// The case with exactly this text; none for any other.
[[nodiscard]] std::optional<LayerError> layerErrorFromMessage(std::string_view text);

}  // namespace vantle::platform::ipc
