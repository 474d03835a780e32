#pragma once

// The system journal, spoken to directly in its native protocol (one datagram of
// NAME=value fields to journald's socket), so that each line carries the log's subsystem
// and category as fields of its own beside the message and the identifier, as the
// platform's unified log keeps them. Where no journal takes the datagram (no journald on
// the machine, a message too large for one datagram), the line goes to the fallback sink
// instead, so no line is lost. Private pieces are hidden as the system log hides them.
// May be called from any thread; each line is one datagram.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/LogSink.h"

namespace vantle::platform {

class JournalSink final : public LogSink {
 public:
  using Field = std::pair<std::string, std::string>;  // name (upper case) and value

  static constexpr const char* standardSocket = "/run/systemd/journal/socket";

  JournalSink(std::string identifier, std::vector<Field> fields, std::shared_ptr<LogSink> fallback,
              std::string socketPath = standardSocket);
  void write(const LogLine& line) override;

  // The datagram for a line: MESSAGE, PRIORITY (notice), SYSLOG_IDENTIFIER, then the
  // extra fields; a value holding a newline in the protocol's length-prefixed form.
  [[nodiscard]] static std::string datagram(const std::string& message, const std::string& identifier,
                                            const std::vector<Field>& fields);

 private:
  std::string identifier_;
  std::vector<Field> fields_;
  std::shared_ptr<LogSink> fallback_;
  std::string socketPath_;
};

}  // namespace vantle::platform
