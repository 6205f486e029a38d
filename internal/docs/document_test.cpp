// The document against its own promises: schemas follow the records' field lists, operations
// name only known records, and no method and path is documented twice.
#include <gtest/gtest.h>

#include "apiV1/modelV1/nodes.h"
#include "internal/docs/docs.h"

namespace quarvel::docs {
namespace {

TEST(SchemaSetTest, ARecordSchemaFollowsItsFieldList) {
  // A record with every kind of member: the schemas name its keys with their types.
  model::SchemaSet set;
  set.Add<model::NodeFile>("NodeFile");
  set.Add<model::FolderNodePathReport>("FolderNodePathReport");
  set.Add<model::NodeEdit>("NodeEdit");
  model::JsonDocument doc;
  set.Write(doc.Root());
  const model::JsonDocument out(doc.Text());
  const model::JsonIn file = *out.Root().Member("modelV1.NodeFile");
  const model::JsonIn props = *file.Member("properties");
  EXPECT_EQ(props.Member("mode")->Text(), R"({"type":"string"})");
  EXPECT_EQ(props.Member("userId")->Text(), R"({"type":"integer","format":"int32"})");
  // An optional written as null when absent is nullable.
  EXPECT_EQ(props.Member("size")->Text(), R"({"anyOf":[{"type":"integer","format":"int64"},{"type":"null"}]})");
  // A named record is referred to; the bundle's rows sit under their own key.
  EXPECT_EQ(out.Root().Member("modelV1.FolderNodePathReport")->Member("properties")->Member("nodeFiles")->Text(),
            R"({"type":"array","items":{"$ref":"#/components/schemas/modelV1.NodeFile"}})");
  // An unnamed record is written in place; an enumeration lists its names.
  const model::JsonIn edit = *out.Root().Member("modelV1.NodeEdit")->Member("properties");
  EXPECT_EQ(edit.Member("sshConnectionProtocol")->Member("anyOf")->Elements()[0].Member("type")->String(), "object");
  EXPECT_EQ(edit.Member("osFamily")->Text(), R"({"type":"string","enum":["UNIX","WINDOWS"]})");
}

TEST(DocumentTest, CarriesItsTitleServersAndRecords) {
  const model::JsonDocument doc(Document({}));
  const model::JsonIn error = *doc.Root().Member("components")->Member("schemas")->Member("modelV1.ApiError");
  ASSERT_TRUE(error.Member("properties")->Member("error"));
  EXPECT_EQ(doc.Root().Member("info")->Member("title")->String(), "Quarvel API");
  EXPECT_EQ(doc.Root().Member("servers")->Text(), R"([{"url":"/api/v1"}])");
}

TEST(DocumentTest, OperationsTakeTheirParametersFromThePath) {
  const std::vector<Operation> ops = {
      {.method = "GET", .path = "/nodeReports", .tag = "Nodes", .summary = "Read node reports",
       .answer = "NodeReportBundle"},
      {.method = "POST", .path = "/nodeReports", .tag = "Nodes", .summary = "Read node reports",
       .body = "NodeFilter", .answer = "NodeReportBundle", .overrideHeader = true},
      {.method = "GET", .path = "/nodes/{nodeId}/pathReports/{encodedPath}", .tag = "Nodes",
       .summary = "Read node path report", .answer = "NodePathReport"},
      {.method = "POST", .path = "/token", .tag = "Authentication", .summary = "Create token", .isPublic = true},
  };
  const model::JsonDocument doc(Document(ops));
  const model::JsonIn paths = *doc.Root().Member("paths");
  const model::JsonIn list = *paths.Member("/nodeReports")->Member("post");
  EXPECT_EQ(list.Member("parameters")->Text(),
            R"([{"name":"x-http-method-override","in":"header","required":true,"schema":{"type":"string","enum":["GET"]}}])");
  EXPECT_EQ(list.Member("requestBody")->Member("content")->Text(),
            R"({"application/json":{"schema":{"$ref":"#/components/schemas/modelV1.NodeFilter"}}})");
  const model::JsonIn read = *paths.Member("/nodes/{nodeId}/pathReports/{encodedPath}")->Member("get");
  ASSERT_EQ(read.Member("parameters")->Elements().size(), 2U);
  EXPECT_EQ(read.Member("parameters")->Elements()[1].Member("name")->String(), "encodedPath");
  EXPECT_TRUE(read.Member("security"));
  EXPECT_FALSE(paths.Member("/token")->Member("post")->Member("security"));
}

TEST(DocumentTest, MistakesInTheRouteTableAreRefused) {
  const Operation good{.method = "GET", .path = "/version", .tag = "Support", .summary = "Read version"};
  Operation unknownRecord = good;
  unknownRecord.answer = "NoSuchRecord";
  Operation unknownTag = good;
  unknownTag.tag = "Misc";
  for (const std::vector<Operation>& ops : std::vector<std::vector<Operation>>{{unknownRecord}, {unknownTag}, {good, good}})
    EXPECT_ANY_THROW(Document(ops));
}

}  // namespace
}  // namespace quarvel::docs
