#pragma once
// A client of the YouTrack REST API, made for one operation and dropped. Every request carries
// "Bearer <token>" authorisation; the rules of thirdpartyclient.h apply.
#include <string>
#include <vector>

#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::youtrackclient {

struct IssueProject {
  std::string id;
};

struct IssueTag {
  std::string id;
};

struct Issue {
  IssueProject project;
  std::string summary;
  std::string description;
  std::vector<IssueTag> tags;  // sent as [] when there is none
};

struct Project {
  std::string id;
  std::string name;
};

struct Tag {
  std::string id;
  std::string name;
};

class Client {
 public:
  Client(tool::Logger logger, std::string apiUrl, std::string apiToken)
      : logger_(std::move(logger)), apiUrl_(std::move(apiUrl)), apiToken_(std::move(apiToken)) {}

  // GET "/users/me": 200 is success; otherwise "Unable to check Youtrack Credential, HTTP status code = %d".
  void CheckCredential(const tool::Context& ctx) const;
  // POST "/issues": 200 or 201 is success; otherwise "HTTP status code = %d" (the answer is logged).
  void CreateIssue(const tool::Context& ctx, const Issue& issue) const;
  // The tracker's projects and tags, in its order; a status other than 200 throws
  // "HTTP status code = %d", an answer that is not a list of objects its reading error.
  std::vector<Project> ReadProjects(const tool::Context& ctx) const;
  std::vector<Tag> ReadTags(const tool::Context& ctx) const;

  const std::string& ApiUrl() const { return apiUrl_; }

 private:
  tool::Logger logger_;
  std::string apiUrl_;
  std::string apiToken_;
};

// apiUrl: the service URL as given, then "/api". No traffic.
Client NewClient(const tool::Logger& logger, const std::string& serviceUrl, const std::string& apiToken);

}  // namespace quarvel::youtrackclient
