#pragma once

// The client's own record of what it moved to the Trash for one account: one entry per
// moved item, oldest first. It is a convenience for finding an item again (listing,
// putting back by either path), never a security input: the helper checks its own
// ledger on every put back. Pure functions on values; the file is MoveRecordFile's.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::MoveRecord {

struct Entry {
  std::string path;       // where the item was
  std::string trash;      // where the helper put it in the Trash
  std::int64_t time = 0;  // when, in seconds since 1970 (UTC)
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The record's file form: {"version": 1, "moved": [{"path", "trash", "time"}...]}.
[[nodiscard]] std::string encode(const std::vector<Entry>& entries);
// Any bytes: the entries, or why they are not a record (never throws).
[[nodiscard]] std::expected<std::vector<Entry>, std::string> decode(std::string_view bytes);

// The entries with those of a move answer's moved map (original path to Trash path)
// added at the end, each in place of an older entry for the same Trash path.
// Paths that are not UTF-8 text are left out: the file form cannot hold them.
[[nodiscard]] std::vector<Entry> added(std::vector<Entry> entries, const platform::PropertyList::Dictionary& moved,
                                       std::int64_t time);

// The entries less the one whose item was at this Trash path (put back).
[[nodiscard]] std::vector<Entry> without(std::vector<Entry> entries, std::string_view trash);

// The entries whose item is still in the Trash, as the predicate tells.
[[nodiscard]] std::vector<Entry> pruned(std::vector<Entry> entries, const std::function<bool(const Entry&)>& inTrash);

// The newest entry whose Trash path, or else whose original path, is this path.
[[nodiscard]] std::optional<Entry> find(const std::vector<Entry>& entries, std::string_view path);

// A time as ISO 8601 in UTC: 2026-12-17T00:44:47Z.
[[nodiscard]] std::string timeText(std::int64_t time);

}  // namespace vantle::MoveRecord
