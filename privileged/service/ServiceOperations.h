#pragma once

// What HelperService asks of the operations: one call per request, given the user id the
// connection reported (none without a connection) and the request's own arguments. Each
// operation checks its request in the fixed order, acts, writes the request log and
// gives the reply's values; the service around it does the entry steps (the lifetime,
// the one reply). Implementations are thread-safe: requests of different connections
// run at the same time.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "privileged/base/HelperRefusal.h"

namespace vantle {

class ServiceOperations {
 public:
  // The two maps of the move's reply: requested path to its path in the Trash, and
  // requested path to the message of why it stayed.
  struct MoveReply {
    std::map<std::string, std::string> moved;
    std::map<std::string, std::string> refused;
    friend bool operator==(const MoveReply&, const MoveReply&) = default;
  };
  using Approval = std::span<const std::uint8_t>;
  using User = std::optional<std::uint32_t>;

  virtual ~ServiceOperations() = default;

  [[nodiscard]] virtual MoveReply moveToTrash(User user, std::int64_t version, Approval approval,
                                              const std::vector<std::string>& paths) = 0;
  // None when the item is back; else the message.
  [[nodiscard]] virtual std::optional<std::string> putBack(User user, std::int64_t version, Approval approval,
                                                           const std::string& trashPath,
                                                           const std::string& destination) = 0;
  [[nodiscard]] virtual std::optional<std::string> moveLedgerToTrash(User user, std::int64_t version) = 0;
  [[nodiscard]] virtual std::optional<std::string> makeTrash(User user, std::int64_t version, Approval approval) = 0;
  // The launchctl arguments, or the refusal to reply at once (logged already).
  [[nodiscard]] virtual std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
      User user, std::int64_t version, Approval approval, const std::string& commandWord,
      const std::string& label) = 0;
  // Runs a planned command to its end (or until stop is asked); on a background task.
  [[nodiscard]] virtual std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                                                    User user, std::stop_token stop) = 0;
};

}  // namespace vantle
