// The SFTP client against the loopback OpenSSH server (internal-sftp) of scripts/test-services.sh.
#include "internal/sshManager/sftp_client.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "internal/service/serviceerror/execution.h"
#include "internal/sshManager/test_fixture.h"

namespace quarvel::sshManager {
namespace {

// The sentinel of the call's failure; "" when it did not fail, "other: <text>" without sentinel.
std::string Failure(const std::function<void()>& call) {
  // Only Error is caught; an exception of another type leaves the helper and fails the test.
  try {
    call();
  } catch (const Error& e) {
    return e.GetSentinel() ? e.GetSentinel()->Text() : "other: " + e.Text();
  }
  return "";
}

class SftpClientTest : public testsshd::SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    // TearDown runs even for a skipped test; dir_ is then still empty and sftp_ null, which it
    // allows for.
    if (IsSkipped()) return;
    // Made by the login user: a folder with two folders (one it may not enter), a file, a file it
    // may not read and a link to the file.
    dir_ = "/tmp/quarvel-sftp-test-" + std::to_string(getpid());
    // The rm clears what an earlier run with the same process id may have left. printf writes no
    // newline, so f has exactly 5 bytes. The folders a and b get their mode from the login user's
    // umask; the 0755 expected later needs 022.
    Shell("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/b " + dir_ + "/a/inner " + dir_ + "/locked && cd " + dir_ +
          " && printf hello > f && chmod 640 f && printf x > secret && chmod 000 secret locked && ln -s f l");
    sftp_ = std::make_unique<SftpClient>(manager_.NewSshClient(tool::Context::Background(), Node()));
  }
  void TearDown() override {
    // The client goes first, giving its ticket back before Shell connects again. The chmod reopens
    // the mode 000 entries so that rm can go through them.
    sftp_.reset();
    if (!dir_.empty()) Shell("chmod -R u+rwx " + dir_ + " && rm -rf " + dir_);
  }
  void Shell(const std::string& command) {
    // The temporary client lives until the end of this statement, so its ticket is held for this
    // one command only.
    manager_.NewSshClient(tool::Context::Background(), Node())->RunCommand(tool::Context::Background(), command, nullptr);
  }

  std::string dir_;
  std::unique_ptr<SftpClient> sftp_;
};

TEST_F(SftpClientTest, PathsAndAttributes) {
  // The two ".." steps lead from inner to a and then to dir_. The result equals dir_ only if /tmp
  // is not itself a symbolic link.
  EXPECT_EQ(sftp_->RealPath(dir_ + "/a/inner/../.."), dir_);
  EXPECT_EQ(sftp_->RealPath("/"), "/");
  const std::string home = sftp_->RealPath(".");
  EXPECT_TRUE(home.starts_with("/") && home != "/") << home;

  const FileAttributes folder = sftp_->Stat(dir_ + "/a");
  EXPECT_EQ(folder.type, FileType::Folder);
  // The mask drops the file type bits: a folder's 040755 becomes 0755.
  EXPECT_EQ(folder.mode & 07777, 0755u);
  // Stat follows the link to the file.
  const FileAttributes linked = sftp_->Stat(dir_ + "/l");
  EXPECT_EQ(linked.type, FileType::File);
  // An empty optional never equals a number, so this also proves that the server sent a size.
  EXPECT_EQ(linked.size, 5u);
  EXPECT_EQ(linked.mode & 07777, 0640u);
  EXPECT_EQ(linked.userId, sftp_->Stat(dir_).userId);
  EXPECT_GT(linked.modTs, 1600000000u);

  EXPECT_EQ(Failure([&] { sftp_->Stat(dir_ + "/missing"); }), "file does not exist");
  // x does not exist, but the lookup already fails at locked, whose mode is 000. This holds only
  // for a login user without root rights.
  EXPECT_EQ(Failure([&] { sftp_->Stat(dir_ + "/locked/x"); }), "permission denied");
}

TEST_F(SftpClientTest, ReadFolderListsEntriesWithTheirOwnAttributes) {
  std::vector<FileAttributes> entries = sftp_->ReadFolder(dir_);
  // The server's order is not fixed; sorting by name makes the indexes below stable: 2 is f, 3 is
  // l and 4 is locked.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  std::vector<std::string> names;
  for (const FileAttributes& e : entries) names.push_back(e.name);
  ASSERT_EQ(names, (std::vector<std::string>{"a", "b", "f", "l", "locked", "secret"}));
  EXPECT_EQ(entries[0].type, FileType::Folder);
  EXPECT_EQ(entries[2].type, FileType::File);
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[3].type, FileType::Link);  // not followed
  EXPECT_EQ(entries[4].mode & 07777, 0u);

  EXPECT_TRUE(sftp_->ReadFolder(dir_ + "/b").empty());
  EXPECT_EQ(Failure([&] { sftp_->ReadFolder(dir_ + "/missing"); }), "file does not exist");
  EXPECT_EQ(Failure([&] { sftp_->ReadFolder(dir_ + "/locked"); }), "permission denied");
}

TEST_F(SftpClientTest, OpenFileReadsFromAnyOffset) {
  auto file = sftp_->OpenFile(dir_ + "/l");
  EXPECT_EQ(file->Attributes().size, 5u);
  char buffer[16];
  // Offset 1 with 3 bytes of "hello" gives "ell". The next read goes back to 0 and asks for 16
  // bytes but gets the 5 there are; offset 5 is the end, so it reads 0.
  ASSERT_EQ(file->ReadAt(1, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  ASSERT_EQ(file->ReadAt(0, buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(file->ReadAt(5, buffer, sizeof buffer), 0u);
  file.reset();

  EXPECT_EQ(Failure([&] { sftp_->OpenFile(dir_ + "/secret"); }), "permission denied");
  EXPECT_EQ(Failure([&] { sftp_->OpenFile(dir_ + "/missing"); }), "file does not exist");
}

TEST_F(SftpClientTest, RemovesFilesAndEmptyFoldersOnly) {
  // This failure has no sentinel, and only the start of the text is compared because the rest is
  // the server's own reason.
  EXPECT_TRUE(Failure([&] { sftp_->RemoveFolder(dir_ + "/a"); }).starts_with("other: Unable to remove the folder"));
  // The local file system shows the result because the server runs on the same machine.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/a/inner"));
  sftp_->RemoveFolder(dir_ + "/b");
  sftp_->RemoveFile(dir_ + "/l");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/b"));
  // is_symlink looks at the link itself, where exists would follow it. With f still there, this
  // shows that removing l left its target alone.
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/l"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/f"));
  EXPECT_EQ(Failure([&] { sftp_->RemoveFile(dir_ + "/missing"); }), "file does not exist");
}

TEST_F(SftpClientTest, HoldsItsTicketUntilClose) {
  // The client from SetUp holds one of 4 tickets; the one Shell used is already back. Close
  // returns the last, and TearDown's second Close is harmless.
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 3);
  sftp_->Close();
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
  EXPECT_EQ(Failure([&] { sftp_->Stat("/"); }), "other: The SFTP session is closed");
}

}  // namespace
}  // namespace quarvel::sshManager
