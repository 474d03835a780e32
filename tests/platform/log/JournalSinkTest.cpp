/*
 * Checks that a log line becomes one datagram of named fields on the journal's socket, and that it
 * goes to a fallback sink if that socket cannot be reached. A socket bound in a temporary folder
 * plays the journal, and a small parser turns the received datagram back into a map for
 * comparison.
 */
#include "platform/log/JournalSink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/posix/UniqueFd.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

// The fields of a datagram in the journal's native protocol, both of its forms.
std::map<std::string, std::string> fieldsOf(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    // Whichever comes first decides the form: "=" starts a value that runs to the end of the line,
    // a newline starts a length and a counted value.
    const std::size_t end = datagram.find_first_of("=\n", at);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) break;
    const std::string name = datagram.substr(at, end - at);
    if (datagram[end] == '=') {
      const std::size_t line = datagram.find('\n', end);
      fields[name] = datagram.substr(end + 1, line - end - 1);
      at = line + 1;
    } else {
      std::uint64_t length = 0;
      // The length is eight bytes, lowest first, so they are folded in from the last to the first.
      // For "MESSAGE" with a nine-byte value, end is 7, the value starts at 16 and the next field
      // at 26.
      for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
      fields[name] = datagram.substr(end + 9, length);
      at = end + 9 + length + 1;
    }
  }
  return fields;
}

// A journal of the test's own: a datagram socket bound in a temporary folder.
class FakeJournal {
 public:
  FakeJournal() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path().c_str());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  }
  [[nodiscard]] std::string path() const { return folder_ / "socket"; }
  // Takes one datagram without waiting, and gives an empty string if none is queued. The line must
  // therefore have been sent before the sink's write returns.
  std::string receive() const {
    std::string buffer(65536, '\0');
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    return got < 0 ? std::string() : buffer.substr(0, static_cast<std::size_t>(got));
  }

 private:
  // Declared before the socket, so the folder exists when the constructor binds and is removed
  // after the descriptor is closed.
  vantle::testing::TemporaryFolder folder_;
  UniqueFd fd_;
};

// Only the path is marked private, so the redacted and full forms differ in that one piece.
const LogLine kLine{{{"Put Back for account 501", false},
                     {" left ", false},
                     {"/Users/ann/.Trash/x", true},
                     {": ", false},
                     {"It isn\u2019t in the Trash.", false}}};

TEST(JournalSinkTest, ALineReachesTheJournalWithItsSubsystemAndCategoryAsFields) {
  FakeJournal journal;
  const auto fallback = std::make_shared<CapturingSink>();
  JournalSink sink("com.quarnel.Vantle.Helper", {{"SUBSYSTEM", "com.quarnel.Vantle.Helper"}, {"CATEGORY", "Requests"}},
                   fallback, journal.path());
  sink.write(kLine);
  const auto fields = fieldsOf(journal.receive());
  // The whole map is compared, so an extra field fails as surely as a missing one. The path must
  // have been replaced before sending.
  EXPECT_EQ(fields, (std::map<std::string, std::string>{
                        {"MESSAGE", "Put Back for account 501 left <private>: It isn\u2019t in the Trash."},
                        {"PRIORITY", "5"},
                        {"SYSLOG_IDENTIFIER", "com.quarnel.Vantle.Helper"},
                        {"SUBSYSTEM", "com.quarnel.Vantle.Helper"},
                        {"CATEGORY", "Requests"},
                    }));
  EXPECT_TRUE(fallback->texts().empty());
}

TEST(JournalSinkTest, AValueWithANewlineIsSentInTheLengthForm) {
  const std::string datagram = JournalSink::datagram("two\nlines", "id", {{"CATEGORY", "Requests"}});
  EXPECT_EQ(fieldsOf(datagram).at("MESSAGE"), "two\nlines");
  // Reading this field correctly also shows that the length before it was exact, as the parser
  // finds its start by counting.
  EXPECT_EQ(fieldsOf(datagram).at("CATEGORY"), "Requests");
  EXPECT_EQ(datagram.substr(0, 8), std::string("MESSAGE\n"));
}

TEST(JournalSinkTest, WithoutAJournalTheLineGoesToTheFallback) {
  const auto fallback = std::make_shared<CapturingSink>();
  JournalSink sink("id", {}, fallback, "/nonexistent/journal/socket");
  sink.write(kLine);
  // The fallback receives the line with its private piece intact, not the redacted text meant for
  // the journal.
  EXPECT_EQ(fallback->texts(), std::vector<std::string>{kLine.full()});
}

}  // namespace
}  // namespace vantle::platform
