#pragma once

// The ledger file's bytes: entries written straight into a binary property list and read
// straight out of one, without the value tree of platform/plist between them. A full
// ledger is rewritten twice per move request, so the tree's cost counted for as much as
// the drive's.
//
// encode gives exactly the bytes BinaryPropertyList::write gives for the entries' encoded
// form (an array of Entry::encoded). decode reads what PropertyListReader::read and
// Readable::decode read together, with the same answer: the entries of every element
// that is one, in order; absent for bytes that are not a property list holding an array.
// A binary file laid out as this helper writes it is read directly; any other (XML, or
// elements nested deeper than entries are) through the value tree.
//
// Pure functions, safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "privileged/trash/HelperLedger.h"

namespace vantle::LedgerFile {

// Fails only for text that is not UTF-8 or a date that is not finite.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::PropertyListError> encode(
    std::span<const HelperLedger::Entry> entries);

[[nodiscard]] std::optional<std::vector<HelperLedger::Entry>> decode(std::span<const std::uint8_t> bytes);

}  // namespace vantle::LedgerFile
