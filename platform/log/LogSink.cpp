/*
 * Renders log lines as text, either with private pieces masked or in full, and implements two
 * destinations for them: the process-wide syslog connection, which gets the masked text, and a
 * mutex-guarded list in memory, which keeps whole lines.
 */
#include "platform/log/LogSink.h"

#include <syslog.h>

namespace vantle::platform {

std::string LogLine::redacted() const {
  std::string out;
  for (const LogPiece& piece : pieces) out += piece.isPrivate ? "<private>" : piece.text;
  return out;
}

std::string LogLine::full() const {
  std::string out;
  for (const LogPiece& piece : pieces) out += piece.text;
  return out;
}

SyslogSink::SyslogSink(std::string identifier) : identifier_(std::move(identifier)) {
  ::openlog(identifier_.c_str(), LOG_NDELAY, LOG_DAEMON);
}

SyslogSink::~SyslogSink() { ::closelog(); }

// The text is passed through a %s format because a percent sign in a message would otherwise be
// read as a conversion.
void SyslogSink::write(const LogLine& line) {
  ::syslog(LOG_NOTICE, "%s", line.redacted().c_str());
}

void CapturingSink::write(const LogLine& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<LogLine> CapturingSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturingSink::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const LogLine& line : lines_) out.push_back(line.full());
  return out;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace vantle::platform
