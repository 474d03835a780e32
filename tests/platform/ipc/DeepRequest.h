/*
 * Builds a binary property list byte by byte: the objects first, then a table of their offsets,
 * then a trailer that tells a reader where the table is. The lambdas append to one buffer and note
 * where each string begins, so objects must be written in the order of their numbers. Depth costs
 * a loop step here and no stack.
 */
#pragma once

// A request whose one argument is an array nested deeper than any writer here will go,
// laid out by hand in the binary format: the readers must refuse it without recursing.

#include <cstdint>
#include <string>
#include <vector>

namespace vantle::testing {

inline std::vector<std::uint8_t> deepRequestBody(std::int64_t id, const std::string& selector, std::uint32_t depth) {
  std::vector<std::uint8_t> bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  const auto ascii = [&](const std::string& text) {
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    // The low four bits hold lengths up to 14; 15 says that a two-byte length follows. "arguments"
    // has 9 letters and starts with 0x59, while the 15 characters of "echo:withReply:" start with
    // 0x5F, 0x11, 0x00, 0x0F. Text beyond 65535 bytes would not fit.
    bytes.push_back(static_cast<std::uint8_t>(0x50 | (text.size() < 15 ? text.size() : 15)));
    if (text.size() >= 15) {
      bytes.push_back(0x11);
      bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
      bytes.push_back(static_cast<std::uint8_t>(text.size()));
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
  };
  const auto reference = [&](std::uint32_t object) {
    bytes.push_back(static_cast<std::uint8_t>(object >> 24));
    bytes.push_back(static_cast<std::uint8_t>(object >> 16));
    bytes.push_back(static_cast<std::uint8_t>(object >> 8));
    bytes.push_back(static_cast<std::uint8_t>(object));
  };
  // 0: the root dictionary; 1-3: its keys; 4: id; 5: selector; 6: the arguments; 7...: the nest.
  offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
  bytes.push_back(0xD3);
  for (std::uint32_t object : {1u, 2u, 3u, 4u, 5u, 6u}) reference(object);
  ascii("id");
  ascii("selector");
  ascii("arguments");
  offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
  bytes.push_back(0x13);
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(id >> shift));
  ascii(selector);
  for (std::uint32_t level = 0; level <= depth; ++level) {
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    if (level == depth) {
      bytes.push_back(0xA0);
    } else {
      bytes.push_back(0xA1);
      // Level 0 is object 6, so the array at each level points to the object written next. With
      // depth 2, object 6 holds 7, 7 holds 8, and 8 is the empty array that ends the chain.
      reference(7 + level);
    }
  }
  const auto table = static_cast<std::uint64_t>(bytes.size());
  for (std::uint32_t offset : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(offset >> shift));
  }
  const std::uint64_t trailer[] = {offsets.size(), 0, table};
  // The two fours are the byte widths of a table offset and of an object reference; they must
  // match what the loops above wrote.
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 4, 4});
  for (std::uint64_t value : trailer) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

}  // namespace vantle::testing
