// GET "/version".
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/version/version.h"

namespace quarvel::apisrvV1 {
namespace {

// The key keeps its capital letters.
struct VersionAnswer {
  std::string AppVersion;

  // Self is a template parameter so that one list of fields serves const and non-const objects;
  // the string given to f is the JSON key.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("AppVersion", x.AppVersion);
  }
};

void readVersion(ApiServer&, http::Request&, http::ResponseWriter& w) {
  // Version() is copied into a string that the answer owns.
  WriteJsonResponse(w, 200, VersionAnswer{std::string(version::Version())});
}

}  // namespace

std::vector<ApiRoute> VersionRoutes() {
  return {{.method = "GET", .path = "/version", .operation = "read version", .handler = readVersion}};
}

}  // namespace quarvel::apisrvV1
