#pragma once

// Runs one external tool to its end and brings back its exit status and everything it
// wrote, without ever letting the caller hang on it: an optional time limit, an early
// end when the caller's stop token is triggered, a tool that does not stop when asked
// is signalled harder every two seconds and finally given up on, output that a stray
// grandchild keeps open is waited for only half a second after the tool ended, and
// only a bounded amount of output is kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform/posix/PosixError.h"
#include "platform/process/Process.h"

namespace vantle::Subprocess {

using Bytes = std::vector<std::byte>;

inline constexpr std::size_t readBufferSize = 65536;
inline constexpr std::chrono::milliseconds readerPollInterval{50};
inline constexpr std::size_t readerStackSize = 262144;
inline constexpr std::chrono::milliseconds outputGrace{500};
inline constexpr std::chrono::milliseconds escalationInterval{2000};
// The most a run keeps of each stream: launchctl writes kilobytes. What a tool writes
// beyond it is still read, so the tool never blocks on a full pipe, and then dropped.
inline constexpr std::size_t outputLimit = 4 * 1024 * 1024;

// A run that ended by itself. status is the exit status, or the number of the signal
// that ended the tool; standardError is empty when it was merged into standardOutput.
// Each stream holds at most outputLimit bytes, the first the tool wrote; its flag is
// set when the tool wrote more and the rest was dropped.
struct Output {
  std::int32_t status = 0;
  Bytes standardOutput;
  Bytes standardError;
  bool standardOutputTruncated = false;
  bool standardErrorTruncated = false;
  friend bool operator==(const Output&, const Output&) = default;
};

struct CouldNotStart {
  std::string text;  // the platform's description of why
  friend bool operator==(const CouldNotStart&, const CouldNotStart&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct Canceled {
  friend bool operator==(const Canceled&, const Canceled&) = default;
};
using Failure = std::variant<CouldNotStart, TimedOut, Canceled>;

// The sentence the user sees for a failure.
[[nodiscard]] std::string message(const Failure& failure);

// Receives each chunk read from either pipe, on that pipe's reader thread, those beyond
// outputLimit included. Must not block long.
using OutputCallback = std::function<void(std::span<const std::byte>)>;

struct Request {
  std::string executable{};                                         // used as a file location
  std::vector<std::string> arguments{};                             // passed as they are, no shell
  std::optional<std::map<std::string, std::string>> environment{};  // absent: inherit
  std::optional<std::chrono::milliseconds> timeLimit{};
  bool mergeStandardError = false;
  bool interruptFirst = false;  // a stop begins with SIGINT rather than SIGTERM
  OutputCallback onOutput{};
};

// How a run starts its tool: platform::launchProcess, or a test double around it.
using Launcher = std::function<platform::PosixResult<std::shared_ptr<platform::Process>>(
    const platform::LaunchRequest&, platform::Process::TerminationHandler)>;

// Blocks the calling thread until the run is over. A stop token already triggered
// starts nothing. The tool runs in a process group of its own. After a timeout or a
// stop, the group gets the polite signal, then SIGKILL (or SIGTERM, then SIGKILL, when
// interrupting first) 2 s apart, and the tool is given up on 2 s after the last one.
// Whatever is left of a stopped tool's group when the tool ends is killed before the
// tool is reaped; a tool given up on is still reaped whenever it ends. What a tool that
// ends by itself started keeps running.
// On return no reader thread is left and every pipe descriptor is closed.
[[nodiscard]] std::expected<Output, Failure> run(const Request& request, std::stop_token stop = {});
[[nodiscard]] std::expected<Output, Failure> run(const Request& request, std::stop_token stop,
                                                 const Launcher& launch);

}  // namespace vantle::Subprocess
