#include "privileged/base/RequestLog.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/log/JournalSink.h"
#include "privileged/base/HelperIdentity.h"

namespace vantle {
namespace {

// Client texts reach the log here (a command word, a label, a path): no byte of theirs
// may start a line of its own or pass for another line's text.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      hex("\\x%02X", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, which some terminals act on.
      hex("\\u%04X", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

platform::Logger& requestLog() {
  static const std::string subsystem(HelperIdentity::name);
  static const std::string category = "Requests";
  // The journal keeps the subsystem and category as fields; syslog where there is none.
  static platform::Logger log(
      subsystem, category,
      std::make_shared<platform::JournalSink>(subsystem,
                                              std::vector<platform::JournalSink::Field>{{"SUBSYSTEM", subsystem},
                                                                                        {"CATEGORY", category}},
                                              std::make_shared<platform::SyslogSink>(subsystem)));
  return log;
}

std::string requestSubject(std::string_view title, std::optional<std::uint32_t> user) {
  std::string subject(title);
  subject += " for account ";
  subject += user ? std::to_string(*user) : "unknown";
  return subject;
}

void logOutcome(std::string_view subject, std::string_view text) {
  requestLog().write({{{escaped(subject), false}, {": ", false}, {escaped(text), false}}});
}

void logLeftItem(std::string_view subject, std::string_view path, std::string_view message) {
  requestLog().write({{{escaped(subject), false},
                       {" left ", false},
                       {escaped(path), true},
                       {": ", false},
                       {escaped(message), false}}});
}

}  // namespace vantle
