#include "platform/log/Logger.h"

#include <utility>

namespace vantle::platform {

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

void Logger::write(const LogLine& line) const {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  // Written outside the lock, so a slow sink never holds up a sink swap.
  if (sink) sink->write(line);
}

std::shared_ptr<LogSink> Logger::setSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mutex_);
  return std::exchange(sink_, std::move(sink));
}

}  // namespace vantle::platform
