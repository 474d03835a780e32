#pragma once

// A run of /bin/launchctl with an argument list DaemonCommand planned, and what the
// client is answered. Outcomes only: the service logs the text given back.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantle {

// The tool and its time limit; tests pass a stand-in and a short limit.
struct Launchctl {
  // What a run comes to: the reply (none on exit status 0, else what launchctl wrote to
  // its output then its error output, possibly empty, or the run's failure message) and
  // the text the request log records.
  struct Outcome {
    std::optional<std::string> reply;
    std::string logText;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  std::string executable = "/bin/launchctl";
  std::chrono::milliseconds timeLimit{30000};

  // Runs the tool with a planned argument list and blocks until it is over; the stop
  // token is the background task's.
  [[nodiscard]] Outcome run(const std::vector<std::string>& arguments, std::stop_token stop = {}) const;
};

}  // namespace vantle
