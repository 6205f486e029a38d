// Credentials and nodes over the API: an administrator's walk through them, and the answers of
// a node test.
#include <gtest/gtest.h>

#include "internal/srv/apisrvV1/api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

// Creates a password credential, attaches it to an internal node, tries edits that must be
// refused, tests the node's connection and then deletes both. credentialId and nodeId link the
// steps. The credential goes first, while the node still refers to it, to show what that does to
// the node. Reads by bob_ show which reports a plain user gets.
TEST_P(ApiServerTest, CredentialsAndNodes) {
  const Answer credential =
      Call("POST", "/credentials", admin_, R"({"credentialType": "PASSWORD", "name": " ops ", "password": "s3cret"})");
  ASSERT_EQ(credential.status, 201);
  // The name was sent as " ops " with a space on each side and comes back trimmed.
  EXPECT_EQ(credential.body["name"], "ops");
  const std::string credentialId = credential.body["credentialId"];
  for (const std::string& path : {"/credentials/" + credentialId, "/credentialReports/" + credentialId}) {
    const Answer read = Call("GET", path, admin_);
    EXPECT_EQ(read.status, 200) << path;
    // The whole answer is searched as text, so the password would be found under any field name.
    EXPECT_EQ(read.body.dump().find("s3cret"), std::string::npos) << path;
  }
  // A PASSWORD credential without a password has no content at all. The PRIVATE one below has
  // content, but not a readable key, and gets a different message.
  EXPECT_EQ(Call("POST", "/credentials", admin_, R"({"credentialType": "PASSWORD", "name": "x"})").body,
            Error("invalid_request", "Credential content is empty"));
  EXPECT_EQ(Call("POST", "/credentials", admin_, R"({"credentialType": "PRIVATE", "name": "x", "privateKey": "junk"})").body,
            Error("invalid_request", "Invalid key content"));
  EXPECT_EQ(Call("PUT", "/credentials/nope", admin_, R"({"name": "x"})").body, Error("not_found"));

  // Port 1 on the loopback address is not expected to have a listener, so the ping further down
  // fails without leaving the machine.
  const json node = {{"name", "web1"},
                     {"tagNames", {"web"}},
                     {"sshConnectionProtocol", {{"username", "deploy"}, {"hostname", "127.0.0.1"}, {"port", 1}}},
                     {"credentialId", credentialId}};
  const Answer created = Call("POST", "/internalNodes", admin_, node.dump());
  ASSERT_EQ(created.status, 201);
  // The request names neither an OS family nor a source; both are filled in on creation.
  EXPECT_EQ(created.body["osFamily"], "UNIX");
  EXPECT_EQ(created.body["nodeSourceId"], "internal");
  const std::string nodeId = created.body["nodeId"];
  const Answer report = Call("GET", "/nodeReports/" + nodeId, bob_);
  // The report gives the credential by name, and bob_ may read it without being an administrator.
  EXPECT_EQ(report.body["credentialName"], "ops");
  // "{}" is a filter that excludes nothing, and differs from sending no body.
  EXPECT_EQ(Call("GET", "/nodeReports", bob_, "{}").body["nodeReports"].size(), 1u);
  EXPECT_EQ(Call("GET", "/nodeReports", bob_).status, 400) << "the filter body is required";

  json bad = node;
  // A host name with a leading hyphen would be taken as an option on an ssh command line.
  bad["sshConnectionProtocol"]["hostname"] = "-oProxyCommand=x";
  EXPECT_EQ(Call("PUT", "/internalNodes/" + nodeId, admin_, bad.dump()).body, Error("invalid_request", "Hostname is invalid"));
  // Each case starts again from the accepted node, so the one changed field is the only possible
  // cause of the refusal.
  bad = node;
  bad["name"] = "a b";
  EXPECT_EQ(Call("POST", "/internalNodes", admin_, bad.dump()).body,
            Error("invalid_request", "Node name cannot contain spaces or start with a #"));
  bad = node;
  // The node keeps the UNIX family it gets by default, which does not go with WinRM.
  bad["connectionProtocolType"] = "WINRM";
  EXPECT_EQ(Call("POST", "/internalNodes", admin_, bad.dump()).body,
            Error("invalid_request", "WinRM protocol is only applicable to Windows nodes"));

  // A test of a node that does not answer: 400 with the cause, also for a demo administrator.
  for (const std::string& token : {admin_, demo_}) {
    const Answer ping = Call("POST", "/nodes/" + nodeId + "/ping", token);
    EXPECT_EQ(ping.status, 400);
    // Only the start of the text is compared, because the cause after it depends on the system.
    EXPECT_TRUE(ping.body["errorDescription"].get<std::string>().starts_with("Unable to ping node: "));
  }
  EXPECT_EQ(Call("POST", "/nodes/" + nodeId + "/ping", bob_).body,
            Error("forbidden", "Only administrator can perform this action"));

  // Deleting the credential leaves the node without one.
  EXPECT_EQ(Call("DELETE", "/credentials/" + credentialId, admin_).status, 200);
  // Passes when credentialId is either absent or null, as both mean that the node has none.
  EXPECT_FALSE(Call("GET", "/nodes/" + nodeId, admin_).body.contains("credentialId") &&
               !Call("GET", "/nodes/" + nodeId, admin_).body["credentialId"].is_null());
  const Answer deleted = Call("DELETE", "/internalNodes/" + nodeId, admin_);
  EXPECT_EQ(deleted.status, 200);
  // The deletion answers with the node as it was, tags included; only the next read reports it as
  // not found.
  EXPECT_EQ(deleted.body["tagNames"], json({"web"}));
  EXPECT_EQ(Call("GET", "/nodes/" + nodeId, admin_).body, Error("not_found"));
}

}  // namespace
}  // namespace quarvel::apisrvV1
