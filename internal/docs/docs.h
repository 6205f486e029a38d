#pragma once
// The OpenAPI 3.1 document of the REST API and the page that shows it.
//
// The schemas are the records' own (Schemas(), written from their field lists); the operations
// come from the route table of the API server, which writes each route's tag, summary, request
// body and answer beside its registration. The document is built once, at start.
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/schema.h"

namespace quarvel::docs {

inline constexpr std::string_view kTitle = "Quarvel API";

struct Operation {
  std::string method{};   // GET, POST, PUT or DELETE
  std::string path{};     // under "/api/v1", with "{name}" variables
  std::string tag{};      // the group the page lists it under
  std::string summary{};
  // The request body: a record name of Schemas(); empty for none.
  std::string body{};
  // The success answer: a record name of Schemas() ("Name[]" for a list of them), a media type
  // ("text/plain"), or empty for a JSON object of no fixed shape.
  std::string answer{};
  int status = 200;
  bool isPublic = false;        // no bearer token
  bool overrideHeader = false;  // the POST form of a list read, with "x-http-method-override: GET"
};

// Every record the document describes, named without the "modelV1." prefix.
const model::SchemaSet& Schemas();

// The document's JSON text. Throws quarvel::Error when an operation names an unknown record or
// two operations share a method and a path.
std::string Document(const std::vector<Operation>& operations);

// The documentation page (HTML with its script and style inline): it loads "doc.json" beside it.
std::string_view Page();

}  // namespace quarvel::docs
