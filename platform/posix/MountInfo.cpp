/*
 * Turns the text of the kernel's mount table into Mount values. read() fetches the table and
 * parse() cuts it into lines, splits each at spaces, finds the "-" that ends the optional fields,
 * and decodes the escapes only after splitting, since a decoded space would look like a field
 * boundary. The results own their strings, so the text may go afterwards.
 */
#include "platform/posix/MountInfo.h"

#include <charconv>

#include "platform/posix/Posix.h"

namespace vantle::platform {
namespace {

// The views point into the line and hold only while its text lives. Runs of spaces give no empty
// fields.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    if (end > start) out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The kernel writes space, tab, newline and backslash as \ooo.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      unsigned value = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + static_cast<unsigned>(c - '0');
      }
      // "\040" gives 4 * 8 + 0 = 32, a space. "\400" would be 256, more than a byte, and is copied
      // as it stands.
      if (octal && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool parseDevice(std::string_view text, Mount& mount) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto* begin = text.data();
  auto major = std::from_chars(begin, begin + colon, mount.major);
  auto minor = std::from_chars(begin + colon + 1, begin + text.size(), mount.minor);
  // Both numbers must fill their side of the colon: "8:1" passes, "8x:1" does not.
  return major.ec == std::errc{} && minor.ec == std::errc{} && major.ptr == begin + colon &&
         minor.ptr == begin + text.size();
}

}  // namespace

// The comma keeps a longer option that merely begins with "ro" from matching.
bool Mount::readOnly() const { return options == "ro" || options.starts_with("ro,"); }

namespace MountInfo {

std::vector<Mount> parse(std::string_view text) {
  std::vector<Mount> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> f = fields(text.substr(start, end - start));
    start = end + 1;

    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t separator = 6;
    while (separator < f.size() && f[separator] != "-") ++separator;
    // In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" the separator is field 7, the type 8 and
    // the source 9. Without a "-" the search ends at the field count and the line is skipped.
    if (f.size() < 6 || separator + 2 >= f.size()) continue;
    Mount mount;
    if (!parseDevice(f[2], mount)) continue;
    mount.root = unescaped(f[3]);
    mount.mountPoint = unescaped(f[4]);
    mount.options = std::string(f[5]);
    mount.fileSystemType = unescaped(f[separator + 1]);
    mount.source = unescaped(f[separator + 2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::optional<std::vector<Mount>> read() {
  auto file = Posix::readWholeAt(workingFolder(), "/proc/self/mountinfo", maximumTableSize, Follow::yes);
  if (!file) return std::nullopt;
  return parse(std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()));
}

}  // namespace MountInfo
}  // namespace vantle::platform
