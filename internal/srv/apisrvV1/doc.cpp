// The API document and its page under "/doc/", public.
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

void readDocument(ApiServer& api, http::Request&, http::ResponseWriter& w) { http::WriteJsonText(w, 200, api.Document()); }

void readDocumentPage(ApiServer&, http::Request&, http::ResponseWriter& w) {
  w.headers.Set("Content-Type", "text/html; charset=utf-8");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.Write(docs::Page());
}

}  // namespace

std::vector<ApiRoute> DocRoutes() {
  return {
      {.method = "GET", .path = "/doc/doc.json", .operation = "read the API document", .handler = readDocument,
       .isPublic = true},
      {.method = "GET", .path = "/doc/index.html", .operation = "read the API documentation page",
       .handler = readDocumentPage, .isPublic = true, .answer = "text/html"},
      // The page again, as the placeholder page links it.
      {.method = "GET", .path = "/doc/", .operation = "read the API documentation page", .handler = readDocumentPage,
       .isPublic = true, .answer = "text/html"},
  };
}

}  // namespace quarvel::apisrvV1
