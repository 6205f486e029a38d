// The file browser against the loopback OpenSSH server (skipped outside `make test`): folder
// pages, links, downloads with ranges, refusals, deletion; and the links' lifetime on a clock
// of the test's.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/http/server_testing.h"
#include "internal/service/credential.h"
#include "internal/service/node.h"
#include "internal/service/node_path.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/tool/tool.h"

namespace quarvel::apisrvV1 {
namespace {

namespace fs = std::filesystem;

// The lifetime is tested on a hand-moved clock, so the test takes no real time and does not depend
// on the machine's speed.
TEST(FileLinksTest, ALinkLivesOneHundredAndTwentySeconds) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock captures now by reference, so each later addition to now is seen by the next Find.
  service::FileLinks links([&] { return now; });
  const model::FileLinkId id = links.Add({"node", "/etc/hostname"});
  EXPECT_EQ(id.size(), 60U);
  // Letters and digits only, so the id can stand in a URL path without escaping.
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  // At 119 seconds the link is found twice in a row, so looking it up does not use it up. One
  // second later, at exactly 120, it is gone.
  now += std::chrono::seconds(119);
  ASSERT_TRUE(links.Find(id));
  EXPECT_EQ(links.Find(id)->path, "/etc/hostname");
  now += std::chrono::seconds(1);
  EXPECT_FALSE(links.Find(id));
  EXPECT_FALSE(links.Find("unknown"));
}

// Special bits are put in front as letters and do not replace an x: a sticky folder gives "dt" and
// then nine permission letters, 11 characters in all. The leading "-" appears only when there is
// no other letter, so a setuid file starts with "u". Code that reads this text must not assume a
// fixed width.
TEST(ModeTextTest, TypeLettersThenPermissions) {
  EXPECT_EQ(service::ModeText(S_IFDIR | 0755), "drwxr-xr-x");
  EXPECT_EQ(service::ModeText(S_IFREG | 0644), "-rw-r--r--");
  EXPECT_EQ(service::ModeText(S_IFLNK | 0777), "Lrwxrwxrwx");
  EXPECT_EQ(service::ModeText(S_IFCHR | 0620), "Dcrw--w----");
  EXPECT_EQ(service::ModeText(S_IFDIR | S_ISVTX | 0777), "dtrwxrwxrwx");
  EXPECT_EQ(service::ModeText(S_IFREG | S_ISUID | 0755), "urwxr-xr-x");
}

// Each test gets a fresh folder, an SSH node that can browse it, and an HTTP server on the test's
// router for downloads over a real connection.
class NodePathTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked before
    // going on.
    if (IsSkipped()) return;
    const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
    if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
    // A folder the node's login user may read: three folders, two files and a link.
    std::string tmpl = "/tmp/quarvel-browse-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and tmpl
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // mkdtemp creates the folder for its owner only (0700); the login user of the SSH server may
    // be another one.
    fs::permissions(dir_, fs::perms(0755));
    // Created out of alphabetical order, so a listing in order of creation would fail the paging
    // test.
    for (const char* folder : {"c", "a", "b"}) fs::create_directory(dir_ + "/" + folder);
    // The space and the two-byte "é" in the name exercise both the path encoding and the
    // download's file name.
    std::ofstream(dir_ + "/z file \xc3\xa9.txt") << "hello";
    // The length is given because the first byte is NUL; without it the string would be empty.
    std::ofstream(dir_ + "/y.bin") << std::string("\x00\x01\x02", 3);
    fs::create_symlink("y.bin", dir_ + "/link");
    // Setting the modes explicitly makes the expected mode texts independent of the umask. Links
    // are passed over because a change of permissions would follow them to their target.
    for (const auto& e : fs::directory_iterator(dir_))
      if (!e.is_symlink()) fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    nodeId_ = Node(*sshd, sshd->ports[0]);
    server_ = http::testing::StartServer([this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); });
  }
  void TearDown() override {
    // The server goes first, because its handler uses the router and the service that the base
    // class tears down.
    server_.reset();
    // The path is still empty when SetUp skipped before creating the folder.
    if (!dir_.empty()) fs::remove_all(dir_);
    ApiServerTest::TearDown();
  }
  // Stores the test server's private key as a credential and creates a node that uses it. The port
  // is part of both names, so a second node made with another port does not repeat a name.
  model::NodeId Node(const sshManager::testsshd::TestSshd& sshd, std::int64_t port) {
    model::CredentialNew key;
    key.credentialType = model::CredentialType::Private;
    key.name = "key" + std::to_string(port);
    key.privateKey = sshd.File("id_ed25519");
    model::NodeEdit node;
    node.name = "node" + std::to_string(port);
    node.osFamily = model::OsFamily::Unix;
    node.connectionProtocolType = model::ConnectionProtocolType::Ssh;
    node.sshConnectionProtocol = model::SshConnectionProtocol{sshd.user, sshd.host, port, std::nullopt};
    node.credentialId = service::CreateCredential(*s_, key).credentialId;
    return service::CreateInternalNode(*s_, node).nodeId;
  }
  // The inverse of DecodePath: the padding is kept, since a path without it is refused.
  static std::string Encode(const std::string& path) {
    std::string text = tool::Base64Encode(path);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
  }
  // The route is declared as GET but takes a body, so the request is sent as POST with the headers
  // of Override(). An empty node stands for the fixture's own.
  Answer Report(const std::string& path, const json& filter = json::object(), const model::NodeId& node = "") {
    return Call("POST", "/nodes/" + (node.empty() ? nodeId_ : node) + "/pathReports/" + Encode(path), admin_,
                filter.dump(), Override());
  }
  // Goes through a real socket and sends no token, only the headers the caller gives.
  httplib::Result Download(const std::string& linkId, httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", server_->Port());
    return c.Get("/api/v1/fileLinks/" + linkId, headers);
  }

  std::string dir_;
  model::NodeId nodeId_;
  std::unique_ptr<http::Server> server_;
};

// The whole order expected of the folder is a, b, c, link, y.bin, z file é.txt: folders first,
// then the rest by name. The offsets below are positions in this list.
TEST_P(NodePathTest, FoldersArePagedFoldersFirst) {
  const Answer root = Report("/");
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_TRUE(root.body["parentPath"].is_null());
  EXPECT_TRUE(root.body["isFolder"]);
  const json& first = root.body["folder"]["nodeFiles"][0];
  EXPECT_TRUE(first["isFolder"]) << first;
  EXPECT_EQ(first["mode"].get<std::string>().front(), 'd') << first;

  const Answer page = Report(dir_, {{"limit", 2}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body["canonicalPath"], dir_);
  EXPECT_EQ(page.body["parentPath"], "/tmp");
  // The total counts the whole folder, not the page of two.
  EXPECT_EQ(page.body["folder"]["totalCount"], 6);
  ASSERT_EQ(page.body["folder"]["nodeFiles"].size(), 2U);
  EXPECT_EQ(page.body["folder"]["nodeFiles"][0]["name"], "a");
  EXPECT_EQ(page.body["folder"]["nodeFiles"][0]["mode"], "drwxr-xr-x");
  EXPECT_EQ(page.body["folder"]["nodeFiles"][1]["path"], dir_ + "/b");

  // Links sort among the files and show as folders without size.
  const Answer files = Report(dir_, {{"offset", 3}, {"limit", 2}});
  // Offset 3 skips the three folders, so the page holds positions 3 and 4, the link and y.bin.
  const json& link = files.body["folder"]["nodeFiles"][0];
  EXPECT_EQ(link["name"], "link");
  EXPECT_TRUE(link["isLink"] && link["isFolder"]) << link;
  EXPECT_TRUE(link["size"].is_null());
  EXPECT_EQ(link["mode"].get<std::string>().front(), 'L');
  EXPECT_EQ(files.body["folder"]["nodeFiles"][1]["name"], "y.bin");
  EXPECT_EQ(files.body["folder"]["nodeFiles"][1]["size"], 3);
  EXPECT_EQ(files.body["folder"]["offset"], 3);

  // An offset equal to the total is an empty page and not an error; only a negative one is
  // refused.
  EXPECT_EQ(Report(dir_, {{"offset", 6}}).body["folder"]["nodeFiles"], json::array());
  EXPECT_EQ(Report(dir_, {{"offset", -1}}).status, 400);
  EXPECT_EQ(Report(dir_ + "/missing").status, 404);
  // "." is the login user's home folder; an unpadded path is refused before any connection.
  EXPECT_EQ(Call("POST", "/nodes/" + nodeId_ + "/pathReports/Lg==", admin_, "{}", Override()).status, 200);
  EXPECT_EQ(Call("POST", "/nodes/" + nodeId_ + "/pathReports/Lg", admin_, "{}", Override()).status, 400);
}

TEST_P(NodePathTest, AFileIsDownloadedThroughItsLinkWithoutToken) {
  const Answer file = Report(dir_ + "/z file \xc3\xa9.txt");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_FALSE(file.body["isFolder"]);
  EXPECT_TRUE(file.body["folder"].is_null());
  const std::string linkId = file.body["file"]["fileLinkId"];
  EXPECT_EQ(linkId.size(), 60U);

  // The same link serves several requests in this test, so a download must not consume it.
  const auto whole = Download(linkId);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "hello");
  // As sent (the client library decodes header values).
  EXPECT_EQ(Send("GET", "/fileLinks/" + linkId).headers.Get("Content-Disposition"),
            "attachment; filename*=UTF-8''z%20file%20%C3%A9.txt");
  EXPECT_EQ(whole->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(whole->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "text/plain");
  EXPECT_FALSE(whole->get_header_value("Last-Modified").empty());
  // Both ends of a byte range are included: 1-2 of "hello" is "el", answered with 206 for partial
  // content.
  const auto part = Download(linkId, {{"Range", "bytes=1-2"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "el");
  EXPECT_EQ(Download(linkId + "x")->status, 404);

  // A file deleted meanwhile, and one the login user may not read.
  fs::remove(dir_ + "/z file \xc3\xa9.txt");
  // The link has not expired, but it stands for a path and not for a copy of the content, so the
  // file is looked for again and not found.
  EXPECT_EQ(Download(linkId)->status, 404);
  const std::string secret = dir_ + "/secret";
  std::ofstream(secret) << "x";
  // Without any permission the file can still be listed, as that depends on its folder. The report
  // therefore gives a link, and only opening the file is refused.
  fs::permissions(secret, fs::perms::none);
  const std::string secretLink = Report(secret).body["file"]["fileLinkId"];
  const auto refused = Download(secretLink);
  EXPECT_EQ(refused->status, 403);
  EXPECT_NE(refused->body.find("Permission denied"), std::string::npos) << refused->body;
}

TEST_P(NodePathTest, LinksAreMadeForRegularFilesOnly) {
  // /dev/zero never ends, so a download of it could not finish, yet the browser still has to
  // report it.
  const Answer device = Report("/dev/zero");
  ASSERT_EQ(device.status, 200) << device.body;
  EXPECT_EQ(device.body["file"]["name"], "zero");
  EXPECT_EQ(device.body["file"]["fileLinkId"], "");
}

TEST_P(NodePathTest, DeleteRemovesAFileOrAnEmptyFolder) {
  fs::permissions(dir_, fs::perms(0777));  // the login user may be another than the test's
  const Answer removed = Call("DELETE", "/nodes/" + nodeId_ + "/paths/" + Encode(dir_ + "/y.bin"), admin_);
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The answer describes the file as it was, although it no longer exists when the answer arrives.
  EXPECT_EQ(removed.body["name"], "y.bin");
  EXPECT_EQ(removed.body["mode"], "-rw-r--r--");
  EXPECT_FALSE(fs::exists(dir_ + "/y.bin"));
  EXPECT_EQ(Call("DELETE", "/nodes/" + nodeId_ + "/paths/" + Encode(dir_ + "/y.bin"), admin_).status, 404);
  EXPECT_EQ(Call("DELETE", "/nodes/" + nodeId_ + "/paths/" + Encode(dir_ + "/a"), admin_).status, 200);
  // The folder "a" was empty and could be deleted; one file inside "b" makes the same request
  // fail, and the content must survive the attempt.
  std::ofstream(dir_ + "/b/inside") << "x";
  EXPECT_EQ(Call("DELETE", "/nodes/" + nodeId_ + "/paths/" + Encode(dir_ + "/b"), admin_).status, 500);
  EXPECT_TRUE(fs::exists(dir_ + "/b/inside"));
  // The folder "c" is empty and could be deleted, so the 403 comes from the demo role alone.
  EXPECT_EQ(Call("DELETE", "/nodes/" + nodeId_ + "/paths/" + Encode(dir_ + "/c"), demo_).status, 403);
}

TEST_P(NodePathTest, UnreachableAndUnsuitableNodes) {
  // A port nothing listens on.
  const auto sshd = *sshManager::testsshd::TestSshd::FromEnv();
  const model::NodeId dead = Node(sshd, 9);
  // The connection failure is reported as 424, which sets a fault of the node apart from an error
  // of the server itself.
  const Answer a = Report("/", json::object(), dead);
  EXPECT_EQ(a.status, 424);
  EXPECT_EQ(a.body["errorDescription"], "Node is unreachable");
  // This node has a complete SSH address but no credentialId. Its report answers 404, and not the
  // 424 of a node that cannot be reached.
  model::NodeEdit bare;
  bare.name = "bare";
  bare.osFamily = model::OsFamily::Unix;
  bare.connectionProtocolType = model::ConnectionProtocolType::Ssh;
  bare.sshConnectionProtocol = model::SshConnectionProtocol{"u", "127.0.0.1", 22, std::nullopt};
  EXPECT_EQ(Report("/", json::object(), service::CreateInternalNode(*s_, bare).nodeId).status, 404);
}

QUARVEL_STORE_TEST_SUITE(NodePathTest);

}  // namespace
}  // namespace quarvel::apisrvV1
