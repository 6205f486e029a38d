#include "apiV1/modelV1/api_error.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(ApiError, StatusCodes) {
  const std::pair<std::string_view, int> cases[] = {
      {"invalid_request", 400}, {"invalid_grant", 400},      {"unsupported_grant_type", 400},
      {"invalid_token", 401},   {"forbidden", 403},          {"not_found", 404},
      {"method_not_allowed", 405}, {"obsolete_client", 418}, {"failed_dependency", 424},
      {"too_many_requests", 429}, {"not_implemented", 501}, {"service_unavailable", 503},
      {"internal_error", 500},  {"unknown_error", 500},
      {"client_error", 500},    {"", 500},                   {"NOT_FOUND", 500},
  };
  for (const auto& [code, status] : cases) EXPECT_EQ(StatusCode(code), status) << code;
}

TEST(ApiError, TextAndJson) {
  const ApiError bare{"forbidden", ""};
  EXPECT_EQ(bare.Error(), "forbidden");
  ExpectJsonText(bare, R"({"error":"forbidden"})");

  const ApiError described{"forbidden", "Permission denied"};
  EXPECT_EQ(described.Code(), "forbidden");
  EXPECT_EQ(described.Description(), "Permission denied");
  EXPECT_EQ(described.Error(), "forbidden:Permission denied");
  ExpectJsonText(described, R"({"error":"forbidden","errorDescription":"Permission denied"})");
}

}  // namespace
}  // namespace quarvel::model
