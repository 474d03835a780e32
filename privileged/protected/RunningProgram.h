#pragma once

// The executable file of a running process.

#include <optional>
#include <string>
#include <sys/types.h>

namespace vantle::RunningProgram {

// The absolute path of the process's executable (invalid UTF-8 replaced); none for a
// process that has ended or whose executable cannot be read.
[[nodiscard]] std::optional<std::string> executablePath(pid_t process);

}  // namespace vantle::RunningProgram
