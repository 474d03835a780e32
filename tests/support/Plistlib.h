#pragma once

// Python's plistlib as the other side of a property list: plist_check.py reads files the
// C++ side wrote and compares them with the value a Python expression gives (N.expr
// beside N.bplist), or writes the value of each expression as N.py.bplist and N.py.xml
// for the C++ side to read. Needs python3, which every machine here has; a test target
// that uses it defines VANTLE_PLIST_CHECK as the script's path.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantle::testing {

struct ScriptRun {
  int status = -1;
  std::string output;
};

// Runs plist_check.py in a mode (check or write) on a folder of cases.
inline ScriptRun runPlistCheck(const std::string& mode, const std::string& folder) {
  const std::string command = "python3 '" VANTLE_PLIST_CHECK "' " + mode + " '" + folder + "' 2>&1";
  ScriptRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vantle::testing
