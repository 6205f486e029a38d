/*
 * These tests pin the JSON form of the node, node source and file browser records. Most cases fill
 * a record in memory and hand it to ExpectJsonText with the complete expected text, so a renamed,
 * added or dropped key shows up as a mismatch. One case goes the other way and parses a request
 * with keys left out, to check the defaults. Much of the expected text is about empty optionals:
 * many are written as null, while certain fields lose their key altogether. The cases share no
 * state and can run in any order.
 */
#include "apiV1/modelV1/nodes.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Nodes, NodeJson) {
  // connectionProtocolType is not assigned here, yet the expected text holds "SSH", so this also
  // covers the member's default.
  Node ssh;
  ssh.nodeId = "N1";
  ssh.creationTs = 1;
  ssh.updateTs = 2;
  ssh.nodeSourceId = "internal";
  ssh.name = "web";
  ssh.tagNames = {"prod"};
  ssh.osFamily = OsFamily::Unix;
  // The fourth member is empty and has no key in the expected section, which ends at "port":2222.
  // The unset winrmConnectionProtocol next to it does appear, as null.
  ssh.sshConnectionProtocol = SshConnectionProtocol{"deploy", "web.local", 2222, std::nullopt};
  ssh.credentialId = "K1";
  ExpectJsonText(ssh, R"({"nodeId":"N1","creationTs":1,"updateTs":2,"nodeSourceId":"internal","name":"web",)"
                      R"("tagNames":["prod"],"osFamily":"UNIX","connectionProtocolType":"SSH","sshConnectionProtocol":)"
                      R"({"username":"deploy","hostname":"web.local","port":2222},"winrmConnectionProtocol":null,)"
                      R"("credentialId":"K1"})");

  // Omitted defaults: SSH, port 22; BASIC over port 5986 for WinRM.
  const auto edit = FromJson<NodeEdit>(R"({"name":"w","tagNames":[],"osFamily":"WINDOWS",)"
                                R"("sshConnectionProtocol":{"username":"u","hostname":"h"},)"
                                R"("winrmConnectionProtocol":{"ignoreSslCert":true,"hostname":"h"}})");
  // The type stays SSH although the request says WINDOWS and carries a winrmConnectionProtocol
  // section: an omitted type is not derived from the other fields.
  EXPECT_EQ(edit.connectionProtocolType, ConnectionProtocolType::Ssh);
  EXPECT_EQ(edit.sshConnectionProtocol->port, 22);
  // Writing the parsed section back shows its defaults: the request gave only ignoreSslCert and
  // hostname, and authType, port and a null username are filled in.
  ExpectJsonText(*edit.winrmConnectionProtocol,
                 R"({"authType":"BASIC","ignoreSslCert":true,"username":null,"hostname":"h","port":5986})");

  // An external node carries username, hostname and sshPort at its top level, so both protocol
  // sections can stay null while the connection is still described.
  ExternalNode external;
  external.name = "db";
  external.tagNames = {};
  external.osFamily = OsFamily::Unix;
  external.username = "root";
  external.hostname = "db.local";
  external.sshPort = 22;
  ExpectJsonText(external, R"({"name":"db","tagNames":[],"osFamily":"UNIX","connectionProtocolType":"SSH",)"
                           R"("username":"root","hostname":"db.local","sshPort":22,"sshConnectionProtocol":null,)"
                           R"("winrmConnectionProtocol":null})");
}

TEST(Nodes, NodeListsAndFilters) {
  NodeReport r;
  r.nodeId = "N1";
  r.creationTs = 1;
  r.updateTs = 2;
  r.nodeSourceId = "S1";
  r.nodeSourceName = "inventory";
  r.name = "web";
  r.tagNames = {"a", "b"};
  r.osFamily = OsFamily::Windows;
  r.connectionProtocolType = ConnectionProtocolType::Winrm;
  r.hostname = "web.local";
  // The bundle takes rows, offset and total count in that order. One row at offset 10 with a total
  // of 11 is the last page: 10 rows skipped plus 1 shown makes 11.
  ExpectJsonText(NodeReportBundle{{r}, 10, 11},
                 R"({"nodeReports":[{"nodeId":"N1","creationTs":1,"updateTs":2,"nodeSourceId":"S1",)"
                 R"("nodeSourceName":"inventory","name":"web","tagNames":["a","b"],"osFamily":"WINDOWS",)"
                 R"("connectionProtocolType":"WINRM","username":null,"hostname":"web.local","credentialId":null,)"
                 R"("credentialName":null}],"offset":10,"totalCount":11})");

  NodeFilter f;
  f.nodeNameSearch = "we";
  // The optional has to be given a value before its tagNames can be reached through the arrow on
  // the next line. Its other lists then print as [] and not as null.
  f.nodeSetFilter = NodeSetFilter{};
  f.nodeSetFilter->tagNames = {"prod"};
  // A limit of 0 is a set value and prints as 0, whereas the untouched offset prints as null.
  f.limit = 0;
  ExpectJsonText(f, R"({"nodeSourceId":null,"nodeId":null,"nodeNameSearch":"we","osFamily":null,)"
                    R"("connectionProtocolType":null,"projectId":null,"nodeSetFilter":{"names":[],"tagNames":["prod"],)"
                    R"("excludedNames":[],"excludedTagNames":[]},"limit":0,"offset":null})");
  ExpectJsonText(NodeWithCredentialFilter{std::nullopt, "E1"}, R"({"nodeId":null,"executionId":"E1"})");
}

// Node sources leave out the keys of their type-specific settings when they have none.
TEST(Nodes, NodeSourceJson) {
  // For a FILE source the URL and sync keys are missing from the text, but the empty credentialId
  // is still written as null because it is not type-specific.
  NodeSource file;
  file.nodeSourceId = "S1";
  file.creationTs = 1;
  file.updateTs = 2;
  file.nodeSourceType = NodeSourceType::File;
  file.name = "inventory";
  file.filePath = "/etc/quarvel/nodes.yaml";
  ExpectJsonText(file, R"({"nodeSourceId":"S1","creationTs":1,"updateTs":2,"nodeSourceType":"FILE",)"
                       R"("name":"inventory","credentialId":null,"filePath":"/etc/quarvel/nodes.yaml"})");

  NodeSourceNew url;
  url.nodeSourceType = NodeSourceType::Url;
  url.name = "cmdb";
  url.credentialId = "K1";
  url.urlPath = "https://cmdb.local/nodes";
  // False and the empty string count as set, so both keys must be written. Only an optional
  // without a value drops its key, as filePath does here.
  url.scheduledSyncFg = false;
  url.cronExpression = "";
  ExpectJsonText(url, R"({"nodeSourceType":"URL","name":"cmdb","credentialId":"K1",)"
                      R"("urlPath":"https://cmdb.local/nodes","scheduledSyncFg":false,"cronExpression":""})");

  NodeSourceReport r;
  r.nodeSourceId = "internal";
  r.creationTs = 1;
  r.updateTs = 2;
  r.nodeSourceType = NodeSourceType::Internal;
  r.name = "Internal";
  r.nodeCount = 3;
  r.lastSyncStatus = NodeSourceSyncStatus::Failed;
  ExpectJsonText(NodeSourceReportBundle{{r}, 0, 1},
                 R"({"nodeSourceReports":[{"nodeSourceId":"internal","creationTs":1,"updateTs":2,)"
                 R"("nodeSourceType":"INTERNAL","name":"Internal","credentialId":null,"credentialName":null,)"
                 R"("nodeCount":3,"lastSyncStatus":"FAILED","lastSyncTs":null}],"offset":0,"totalCount":1})");

  // Unlike the sources themselves, the filter writes its unset fields as null, including
  // nodeSourceType.
  NodeSourceFilter f;
  f.scheduledSyncFg = true;
  ExpectJsonText(f, R"({"nodeSourceId":null,"nodeSourceType":null,"scheduledSyncFg":true,"limit":null,"offset":null})");
  ExpectJsonText(NodeSourceSyncReport{{{2, "bad", "Name is empty"}}, std::nullopt},
                 R"({"badNodeReports":[{"index":2,"name":"bad","error":"Name is empty"}],"errorMessage":null})");
}

TEST(Nodes, FileBrowserJson) {
  // Members are filled by position, in the same order as the JSON keys below. Swapping neighbours
  // of the same type, such as isFolder and isLink, would still compile.
  NodeFile entry{"a.txt", "/srv/a.txt", 12, false, true, "-rw-r--r--", 1000, "deploy", 1000, std::nullopt, 1700000000};
  NodePathReport folder{"/", "/srv", true, FolderNodePathReport{{entry}, 0, 1}, std::nullopt};
  ExpectJsonText(folder, R"({"parentPath":"/","canonicalPath":"/srv","isFolder":true,"folder":{"nodeFiles":[)"
                         R"({"name":"a.txt","path":"/srv/a.txt","size":12,"isFolder":false,"isLink":true,)"
                         R"("mode":"-rw-r--r--","userId":1000,"userName":"deploy","groupId":1000,"groupName":null,)"
                         R"("modTs":1700000000}],"offset":0,"totalCount":1},"file":null})");
  // The file form mirrors the folder form: isFolder is false, folder is null and file is filled.
  // An empty parentPath is written as null.
  NodePathReport file{std::nullopt, "/", false, std::nullopt, FileNodePathReport{"L1", "a.txt"}};
  ExpectJsonText(file, R"({"parentPath":null,"canonicalPath":"/","isFolder":false,"folder":null,)"
                       R"("file":{"fileLinkId":"L1","name":"a.txt"}})");

  // 4294967295 is the largest unsigned 32-bit value, so groupId has to survive without turning
  // negative or being cut short.
  ExpectJsonText(NodePath{"srv", "/srv", false, "drwxr-xr-x", 0, 4294967295},
                 R"({"name":"srv","path":"/srv","isLink":false,"mode":"drwxr-xr-x","userId":0,"groupId":4294967295})");
  ExpectJsonText(NodePathEdit{"b", "/srv/b", "0644", 1, 2},
                 R"({"name":"b","path":"/srv/b","mode":"0644","userId":1,"groupId":2})");
  NodePathReportFilter page;
  page.offset = 5;
  ExpectJsonText(page, R"({"limit":null,"offset":5})");
}

}  // namespace
}  // namespace quarvel::model
