/*
 * Formats the helper's request log lines and sends them through one shared logger.
 */
#include "privileged/service/RequestLog.h"

#include <memory>

namespace vantle {

platform::Logger& requestLog() {
  // Built on the first call and then shared; C++ makes this initialisation safe when several
  // threads arrive together.
  static platform::Logger log("com.quarnel.Vantle.Helper", "Requests",
                              std::make_shared<platform::SyslogSink>("com.quarnel.Vantle.Helper"));
  return log;
}

std::string requestSubject(std::string_view title, std::optional<std::uint32_t> user) {
  std::string subject(title);
  subject += " for account ";
  // Tests presence, not value: user 0 is logged as "0", and "unknown" means no id was given.
  subject += user ? std::to_string(*user) : "unknown";
  return subject;
}

void logOutcome(std::string_view subject, std::string_view text) {
  requestLog().write({{{std::string(subject), false}, {": ", false}, {std::string(text), false}}});
}

void logLeftItem(std::string_view subject, std::string_view path, std::string_view message) {
  // The path stays a separate part because it alone carries the true flag.
  requestLog().write({{{std::string(subject), false},
                       {" left ", false},
                       {std::string(path), true},
                       {": ", false},
                       {std::string(message), false}}});
}

}  // namespace vantle
