/*
 * Sends each log line to the journal's socket as one datagram of named fields, and hands the line
 * to a fallback sink when the datagram was not taken. Every write opens and closes its own socket,
 * so no connection has to be restored after a failure.
 */
#include "platform/log/JournalSink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vantle::platform {
namespace {

constexpr const char* noticePriority = "5";

// A newline ends a plain field, so a value holding one is sent with its length, or its tail would
// be read as further fields. The name is written unchecked and must hold no '=' or newline.
void append(std::string& out, const std::string& name, const std::string& value) {
  out += name;
  if (value.find('\n') == std::string::npos) {
    out += '=';
    out += value;
  } else {
    // NAME, newline, the value's length as 64-bit little-endian, the value.
    out += '\n';
    std::uint64_t length = value.size();
    // Lowest byte first: a length of 300 gives 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) {
      out += static_cast<char>(length & 0xFF);
      length >>= 8;
    }
    out += value;
  }
  out += '\n';
}

// One datagram to the socket; false when it was not taken.
bool send(const std::string& socketPath, const std::string& datagram) {
  sockaddr_un address{};
  // The path needs room for its terminating null, which the copy below includes.
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::close(fd);
  // A failed sendto gives -1, which never equals the size.
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace

JournalSink::JournalSink(std::string identifier, std::vector<Field> fields, std::shared_ptr<LogSink> fallback,
                         std::string socketPath)
    : identifier_(std::move(identifier)),
      fields_(std::move(fields)),
      fallback_(std::move(fallback)),
      socketPath_(std::move(socketPath)) {}

std::string JournalSink::datagram(const std::string& message, const std::string& identifier,
                                  const std::vector<Field>& fields) {
  std::string out;
  append(out, "MESSAGE", message);
  append(out, "PRIORITY", noticePriority);
  append(out, "SYSLOG_IDENTIFIER", identifier);
  for (const auto& [name, value] : fields) append(out, name, value);
  return out;
}

void JournalSink::write(const LogLine& line) {
  // The journal gets the redacted text, the fallback the LogLine itself. Without a fallback, a
  // line that was not taken is dropped.
  if (send(socketPath_, datagram(line.redacted(), identifier_, fields_))) return;
  if (fallback_) fallback_->write(line);
}

}  // namespace vantle::platform
