#pragma once

// Where log lines go. A line is a run of pieces, each public or private; the system
// log shows a private piece as "<private>", as the platform's unified log does by default.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::platform {

struct LogPiece {
  std::string text;
  bool isPrivate = false;
};

struct LogLine {
  std::vector<LogPiece> pieces;
  // The line as the system log shows it: private pieces hidden.
  [[nodiscard]] std::string redacted() const;
  // The line with every piece as written.
  [[nodiscard]] std::string full() const;
};

// Receives whole lines; may be called from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogLine& line) = 0;
};

// The system log (syslog, read by journald) under one identifier, at the notice level.
class SyslogSink final : public LogSink {
 public:
  explicit SyslogSink(std::string identifier);
  ~SyslogSink() override;
  void write(const LogLine& line) override;

 private:
  std::string identifier_;  // openlog keeps a pointer to it
};

// Keeps every line for tests to read.
class CapturingSink final : public LogSink {
 public:
  void write(const LogLine& line) override;
  [[nodiscard]] std::vector<LogLine> lines() const;
  // Each line in full, in order.
  [[nodiscard]] std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace vantle::platform
