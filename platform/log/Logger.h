#pragma once

// A named log (subsystem and category) writing whole lines to a replaceable sink.
// Thread-safe: lines from several threads never interleave within a line.

#include <memory>
#include <mutex>
#include <string>

#include "platform/log/LogSink.h"

namespace vantle::platform {

class Logger {
 public:
  Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink);

  void write(const LogLine& line) const;

  // Swaps the sink (tests install a CapturingSink) and gives back the one it replaced.
  std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

  [[nodiscard]] const std::string& subsystem() const { return subsystem_; }
  [[nodiscard]] const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
  mutable std::mutex mutex_;
  std::shared_ptr<LogSink> sink_;
};

}  // namespace vantle::platform
