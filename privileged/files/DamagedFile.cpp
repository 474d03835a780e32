/*
 * Builds a candidate name from the entry's base, the local time and its extension, probes until
 * one looks free, renames to it, then flushes the folder. The name is checked before any of this,
 * and a failed rename returns before the flush.
 */
#include "privileged/files/DamagedFile.h"

#include <cstdio>
#include <ctime>

#include "platform/text/PathText.h"
#include "privileged/files/DriveFlush.h"

namespace vantle::DamagedFile {

namespace PathText = platform::PathText;

std::string stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  // The tm fields count years from 1900 and months from 0, so 125 and 0 print as "2025-01".
  std::snprintf(text, sizeof text, "%d-%02d-%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

platform::PosixResult<std::string> setAside(const DirectoryHandle& folder, const std::string& name,
                                            std::chrono::system_clock::time_point now) {
  if (auto ok = DirectoryHandle::checkEntryName(name); !ok) return std::unexpected(ok.error());
  const std::string base = PathText::deletingPathExtension(name);
  const std::string extension = PathText::pathExtension(name);
  const std::string prefix = base + "-damaged-" + stamp(now);
  const std::string suffix = extension.empty() ? std::string() : "." + extension;

  std::string candidate = prefix + suffix;
  // Numbering starts at 2: when "a-damaged-S.txt" is taken, "a-damaged-S-2.txt" is tried next. A
  // status that fails for another reason than a missing entry ends the search too, so the
  // exclusive rename has the last word on whether the name is free.
  for (int n = 2; folder.statEntry(candidate).has_value(); ++n) candidate = prefix + "-" + std::to_string(n) + suffix;
  auto moved = folder.fileSystem().renameExclusive(folder.descriptor(), name, folder.descriptor(), candidate);
  if (!moved) return std::unexpected(moved.error());
  if (!DriveFlush::flushFolder(folder)) return std::unexpected(platform::PosixError(EIO));
  return candidate;
}

}  // namespace vantle::DamagedFile
