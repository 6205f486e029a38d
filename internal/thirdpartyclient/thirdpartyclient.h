#pragma once
// What the issue-tracker clients (gitlabclient, jiraclient, linearclient, youtrackclient) share:
// the public addresses of the hosted trackers and the sending rules.
// Every exchange is bounded by 10 seconds; a transport failure is reported by its cause alone
// (never by the address, which may name a private host); no answer is retried.
#include <chrono>
#include <initializer_list>
#include <string>

#include "internal/tool/context.h"
#include "internal/tool/http_client.h"
#include "internal/tool/log.h"

namespace quarvel::thirdpartyclient {

// The value of the environment variable when set and not empty, else fallback.
std::string EnvOr(const char* name, const char* fallback);

// The fixed addresses of the hosted services; the defaults are the public ones, tests point
// them at local fakes (a Jira site is <scheme>://<site>.<jiraCloudDomain>).
struct Endpoints {
  std::string linearGraphqlUrl = "https://api.linear.app/graphql";
  std::string jiraCloudScheme = "https";
  std::string jiraCloudDomain = "atlassian.net";
  std::string githubApiUrl = "https://api.github.com";
  // The Telegram Bot API: QUARVEL_TELEGRAM_API_URL when set.
  std::string telegramApiUrl = EnvOr("QUARVEL_TELEGRAM_API_URL", "https://api.telegram.org");
};

inline constexpr std::chrono::seconds kHttpTimeout{10};

inline const tool::HttpHeader kAcceptJson{"Accept", "application/json"};
inline const tool::HttpHeader kContentTypeJson{"Content-Type", "application/json"};

// Sends the request within the timeout; a transport failure is rethrown as its bare cause.
tool::HttpResponse Send(const tool::Context& ctx, tool::HttpRequest request,
                        std::chrono::milliseconds timeout = kHttpTimeout);

// A credential check: status 200 is success, any other status throws "<text>, HTTP status code = %d".
void CheckCredential(const tool::Context& ctx, tool::HttpRequest request, const std::string& text);

// An issue creation: a status in created is success; any other logs "Unable to create an
// issue" at WARN with the status and the answer, and throws "HTTP status code = %d".
void CreateIssue(const tool::Logger& logger, const tool::Context& ctx, tool::HttpRequest request,
                 std::initializer_list<int> created);

// "HTTP status code = %d"
std::string StatusText(int status);

}  // namespace quarvel::thirdpartyclient
