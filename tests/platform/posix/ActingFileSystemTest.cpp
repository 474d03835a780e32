#include "platform/posix/ActingFileSystem.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/posix/ForwardingFileSystem.h"
#include "platform/posix/Posix.h"
#include "tests/support/RealPathCases.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

const FileCredentials kNobody{65534, 65534, {65534}};

// Reads, during a call, the credentials of the calling thread and of another thread that
// was running before the call began (a thread made during it would inherit them).
class SeesCredentials final : public ForwardingFileSystem {
 public:
  SeesCredentials() : ForwardingFileSystem(linuxFileSystem()) {
    other_ = std::jthread([this] {
      asked_.get_future().wait();
      answer_.set_value(Posix::threadFileCredentials().value());
    });
  }
  std::optional<FileCredentials> caller;
  std::optional<FileCredentials> other;
  PosixResult<std::string> realPath(const std::string& path) override {
    caller = Posix::threadFileCredentials().value();
    asked_.set_value();
    other = answer_.get_future().get();
    return ForwardingFileSystem::realPath(path);
  }

 private:
  std::promise<void> asked_;
  std::promise<FileCredentials> answer_;
  std::jthread other_;
};

class ActingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "taking another account's credentials needs root";
    folder.makeFolder("closed/inside", 0755);
    folder.writeFile("closed/inside/file", "x");
    ::chmod((folder / "closed").c_str(), 0700);
    ::chmod(folder.path().c_str(), 0755);
  }
  testing::TemporaryFolder folder;
};

TEST_F(ActingFileSystemTest, AFolderTheAccountMayNotSearchIsClosedToItsCalls) {
  const auto asNobody = actingAs(linuxFileSystem(), kNobody);
  const std::string file = folder / "closed/inside/file";
  EXPECT_EQ(asNobody->realPath(file).error().code(), EACCES);
  EXPECT_EQ(asNobody->realPath(folder / "closed/missing/deeper").error().code(), EACCES)
      << "what is not there answers as what is";
  EXPECT_EQ(asNobody->statusAt(workingFolder(), file, Follow::no).error().code(), EACCES);
  EXPECT_FALSE(asNobody->storedName(workingFolder(), file).has_value());
  // Where the account may look, it sees what root sees.
  EXPECT_EQ(asNobody->realPath(folder / "closed").value(), folder / "closed");
  EXPECT_EQ(linuxFileSystem()->realPath(file).value(), file);
}

TEST_F(ActingFileSystemTest, TheCredentialsAreTheCallingThreadsAloneAndOnlyDuringTheCall) {
  const FileCredentials own = Posix::threadFileCredentials().value();
  const auto sees = std::make_shared<SeesCredentials>();
  const auto asNobody = actingAs(sees, kNobody);
  ASSERT_TRUE(asNobody->realPath(folder.path()).has_value());
  EXPECT_EQ(sees->caller, kNobody);
  EXPECT_EQ(sees->other, own) << "another thread of the process acted as the account too";
  EXPECT_EQ(Posix::threadFileCredentials().value(), own) << "the thread kept the account's credentials";
  // Root's own rights are whole again.
  EXPECT_TRUE(linuxFileSystem()->statusAt(workingFolder(), folder / "closed/inside/file", Follow::no).has_value());
}

TEST_F(ActingFileSystemTest, AScopeHoldsTheCredentialsOnItsThreadAloneUntilItEnds) {
  const FileCredentials own = Posix::threadFileCredentials().value();
  const std::string file = folder / "closed/inside/file";
  const auto sees = std::make_shared<SeesCredentials>();
  const auto asNobody = actingAs(sees, kNobody);
  const auto asOwn = actingAs(linuxFileSystem(), own);
  {
    const ActingScope scope(*asNobody);
    EXPECT_EQ(Posix::threadFileCredentials().value(), kNobody);
    ASSERT_TRUE(asNobody->realPath(folder.path()).has_value());
    EXPECT_EQ(sees->caller, kNobody);
    EXPECT_EQ(sees->other, own) << "another thread of the process acted as the account too";
    EXPECT_EQ(asNobody->statusAt(workingFolder(), file, Follow::no).error().code(), EACCES);
    // Another acting file system still takes its own credentials for each call.
    EXPECT_TRUE(asOwn->statusAt(workingFolder(), file, Follow::no).has_value());
    EXPECT_EQ(Posix::threadFileCredentials().value(), kNobody);
  }
  EXPECT_EQ(Posix::threadFileCredentials().value(), own) << "the thread kept the account's credentials";
  EXPECT_TRUE(linuxFileSystem()->statusAt(workingFolder(), file, Follow::no).has_value());
  {
    const ActingScope scope(*linuxFileSystem());
    EXPECT_EQ(Posix::threadFileCredentials().value(), own) << "a file system that does not act took credentials";
  }
}

// Drops capabilities from the calling thread's effective set alone.
bool dropOnThisThread(std::initializer_list<int> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : capabilities) data[capability / 32].effective &= ~(1u << (capability % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A thread whose credentials can be changed only in part (groups and group, not the user)
// makes no call as itself in the account's place, through a call or a scope, and holds its
// own credentials, groups included, afterwards.
TEST_F(ActingFileSystemTest, CredentialsTakenOnlyInPartRunNothingAndAreGivenBack) {
  const std::string file = folder / "closed/inside/file";
  const auto asNobody = actingAs(linuxFileSystem(), kNobody);
  struct Seen {
    bool dropped = false;
    FileCredentials own;
    int callError = 0;
    int scopedError = 0;
    std::optional<FileCredentials> inScope;
    std::optional<FileCredentials> after;
  } seen;
  std::thread([&] {
    seen.dropped = dropOnThisThread({CAP_SETUID});
    seen.own = Posix::threadFileCredentials().value();
    const auto call = asNobody->statusAt(workingFolder(), file, Follow::no);
    seen.callError = call ? 0 : call.error().code();
    {
      const ActingScope scope(*asNobody);
      seen.inScope = Posix::threadFileCredentials().value();
      const auto scoped = asNobody->statusAt(workingFolder(), file, Follow::no);
      seen.scopedError = scoped ? 0 : scoped.error().code();
    }
    seen.after = Posix::threadFileCredentials().value();
  }).join();
  ASSERT_TRUE(seen.dropped);
  EXPECT_EQ(seen.callError, EPERM) << "the call was made with the thread's own rights";
  EXPECT_EQ(seen.scopedError, EPERM) << "the call in a scope was made with the thread's own rights";
  EXPECT_EQ(seen.inScope, seen.own);
  EXPECT_EQ(seen.after, seen.own);
}

TEST_F(ActingFileSystemTest, RealPathAnswersAsTheCLibraryDoesForTheAccount) {
  // The helper cannot be dumped; its own descriptors' names stay readable to the account it acts as.
  struct Undumpable {
    const int was = ::prctl(PR_GET_DUMPABLE);
    Undumpable() { ::prctl(PR_SET_DUMPABLE, 0); }
    ~Undumpable() { ::prctl(PR_SET_DUMPABLE, was); }
  } undumpable;
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 0);
  const std::vector<std::string> paths = testing::realPathCases(folder);
  const auto asNobody = actingAs(linuxFileSystem(), kNobody);
  auto open = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(asNobody->currentPath(open->borrow()).value(), folder.path());

  // The C library's answers are taken as the account too.
  const ActingScope scope(*asNobody);
  ASSERT_EQ(Posix::threadFileCredentials().value(), kNobody);
  testing::expectTheLibrarysAnswers(paths, [&](const std::string& path) { return asNobody->realPath(path); });
}

}  // namespace
}  // namespace vantle::platform
