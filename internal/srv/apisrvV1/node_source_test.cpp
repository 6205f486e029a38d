// Node sources over the API: the answers of each route, and a synchronisation's report.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/srv/apisrvV1/api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

// Takes one file-backed node source through its life: creation, refused requests, a good
// synchronisation, a partly bad one, one without the file, and deletion. The steps share the id of
// the created source and the YAML file at list, which is rewritten and then removed between
// synchronisations, so their order matters. An administrator makes the changes, while bob_ shows
// what a plain user may read.
TEST_P(ApiServerTest, NodeSources) {
  const std::string list = dir_ + "/nodes.yml";
  // The unnamed stream closes at the end of the statement, so the whole file is on disk before the
  // server reads it.
  std::ofstream(list) << "- {name: web, hostname: web.example, username: deploy, tagNames: [a]}\n";
  const json file = {{"nodeSourceType", "FILE"}, {"name", "inventory"}, {"filePath", list}};
  const Answer created = Call("POST", "/nodeSources", admin_, file.dump());
  // An ASSERT ends the test here, since the rest needs the id from this answer.
  ASSERT_EQ(created.status, 201);
  // A source of type FILE leaves urlPath out altogether; a null would fail this check.
  EXPECT_FALSE(created.body.contains("urlPath"));
  const std::string id = created.body["nodeSourceId"];

  // Each row breaks one rule. Minute 61 lies outside 0 to 59, which makes that cron expression
  // invalid. The PUT without filePath is refused although the stored source has a path, so an edit
  // must send the path again.
  const struct {
    const char* method;
    std::string path;
    json body;
    json answer;
  } refused[] = {
      {"POST", "/nodeSources", {{"nodeSourceType", "FILE"}, {"name", ""}}, Error("invalid_request", "Node source name is empty")},
      {"POST", "/nodeSources", {{"nodeSourceType", "FILE"}, {"name", "x"}}, Error("invalid_request", "File Path is empty")},
      {"POST", "/nodeSources", {{"nodeSourceType", "URL"}, {"name", "x"}}, Error("invalid_request", "URL is empty")},
      {"POST", "/nodeSources", {{"nodeSourceType", "URL"}, {"name", "x"}, {"urlPath", "https://h/"}, {"scheduledSyncFg", true}},
       Error("invalid_request", "Cron expression is empty")},
      {"PUT", "/nodeSources/" + id, {{"name", "x"}, {"filePath", list}, {"scheduledSyncFg", true}, {"cronExpression", "61 * * * *"}},
       Error("invalid_request", "Cron expression is invalid")},
      {"PUT", "/nodeSources/" + id, {{"name", "x"}}, Error("invalid_request", "File Path is empty")},
      {"PUT", "/nodeSources/nope", {{"name", "x"}}, Error("not_found")},
      {"GET", "/nodeSources/nope", {}, Error("not_found")},
      {"GET", "/nodeSourceReports/nope", {}, Error("not_found")},
      {"DELETE", "/nodeSources/nope", {}, Error("not_found")},
      {"POST", "/nodeSources/nope/sync", {}, Error("not_found")},
  };
  for (const auto& c : refused) {
    // An empty {} in the table becomes a null json value, which is sent as an empty body; dumping
    // it would send the word null.
    const Answer a = Call(c.method, c.path, admin_, c.body.is_null() ? "" : c.body.dump());
    // EXPECT lets the loop go on after a mismatch, and the method and path printed with it tell
    // which row failed.
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }

  const Answer synced = Call("POST", "/nodeSources/" + id + "/sync", admin_);
  EXPECT_EQ(synced.status, 200);
  EXPECT_EQ(synced.body, json::parse(R"({"badNodeReports":[],"errorMessage":null})"));
  const Answer report = Call("GET", "/nodeSourceReports/" + id, bob_);
  // The file holds one entry, web, so one node is counted.
  EXPECT_EQ(report.body["nodeCount"], 1);
  EXPECT_EQ(report.body["lastSyncStatus"], "DONE");
  // The two are the source created above and the built-in one with the id internal.
  EXPECT_EQ(Call("GET", "/nodeSourceReports", bob_, "{}").body["nodeSourceReports"].size(), 2u);
  EXPECT_EQ(Call("GET", "/nodeSources/" + id, bob_).body, Error("forbidden", "Only administrator can perform this action"));

  // A failed synchronisation is a 200 with its reason; the internal source cannot be synchronised.
  std::ofstream(list) << "- {name: web, hostname: web.example, username: deploy}\n- {name: '#x'}\n";
  const Answer bad = Call("POST", "/nodeSources/" + id + "/sync", admin_);
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body["errorMessage"], "1 nodes could not be synced");
  // The index counts from 0: web is entry 0 and '#x' is entry 1. The name is quoted in the file
  // because a bare # would start a YAML comment.
  EXPECT_EQ(bad.body["badNodeReports"][0],
            json::parse(R"({"index":1,"name":"#x","error":"Node name cannot contain spaces or start with a #"})"));
  // With the file gone the source has nothing to read, and the report carries one message for the
  // whole source and no bad nodes.
  std::remove(list.c_str());
  EXPECT_EQ(Call("POST", "/nodeSources/" + id + "/sync", admin_).body,
            json::parse(R"({"badNodeReports":[],"errorMessage":"Node source is unreachable"})"));
  // Both refusals for the internal source surface as 500, not as a 400 like a bad edit.
  EXPECT_EQ(Call("POST", "/nodeSources/internal/sync", admin_).status, 500);
  EXPECT_EQ(Call("DELETE", "/nodeSources/internal", admin_).status, 500);

  const Answer deleted = Call("DELETE", "/nodeSources/" + id, admin_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["name"], "inventory");
  // The node that came from the file does not outlive its source.
  EXPECT_EQ(Call("GET", "/nodeReports", bob_, "{}").body["nodeReports"].size(), 0u);
}

}  // namespace
}  // namespace quarvel::apisrvV1
