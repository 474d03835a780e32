#pragma once

// The binary property-list format (bplist00).
//
// The reader takes untrusted bytes: every malformed input ends in an error, never in a
// read outside the buffer, a loop on a cycle of references or an allocation the input
// does not pay for. References shared by several containers are expanded into copies,
// within a memory budget of 8 MiB plus 16 times the input's size.
//
// The writer lays a value out as the platform's binary encoder does: objects in
// depth-first order (a dictionary's keys before its values), equal strings, numbers,
// dates and data written once, integers in 1, 2, 4 or 8 bytes as their size needs
// (negative values in 8, unsigned values above the signed range in 16), strings as
// ASCII or else UTF-16, dates as seconds since 2001-01-01 in a double.
//
// Neither recurses: containers being read or written wait on the heap, so reading,
// writing and dropping a list nested to maximumDepth fits the smallest stack the
// project gives a thread (256 KiB). Both are pure functions, safe to call from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::platform::BinaryPropertyList {

// How many levels values may nest below the root, in both formats.
inline constexpr std::size_t maximumDepth = 512;

// Whether bytes start like a binary property list ("bplist00").
[[nodiscard]] bool hasHeader(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes);

// Fails only for a string that is not valid UTF-8, a date that is not finite or nesting
// beyond maximumDepth.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PropertyListError> write(const PropertyList& value);

}  // namespace vantle::platform::BinaryPropertyList
