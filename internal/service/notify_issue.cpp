// Issue notifiers: each notification opens one issue in the project's tracker.
#include <nlohmann/json.hpp>

#include "internal/service/notification_senders.h"
#include "internal/service/notification_text.h"
#include "internal/thirdpartyclient/githubclient/githubclient.h"
#include "internal/thirdpartyclient/gitlabclient/gitlabclient.h"
#include "internal/thirdpartyclient/jiraclient/jiraclient.h"
#include "internal/thirdpartyclient/linearclient/linearclient.h"
#include "internal/thirdpartyclient/youtrackclient/youtrackclient.h"

namespace quarvel::service {
namespace {

using nlohmann::ordered_json;

// One title for all the trackers, so an execution reads the same in each.
std::string Title(const Notification& n) { return IssueTitle(n.status, n.shortId, n.projectName, n.taskName); }

// The Markdown description: the duration of a final status, then the link line.
std::string Description(const Notification& n) {
  // For a final status the text is the duration line, an empty line and the link, which Markdown
  // shows as two paragraphs. Otherwise it starts with the empty line, which Markdown ignores.
  std::string text = IsFinalStatus(n.status) ? "**Duration**: " + DurationText(n.durationNs) + "\n" : "";
  return text + "\n[Open execution page](" + n.executionLink + ")\n";
}

// The description as an Atlassian Document Format tree.
ordered_json JiraDescription(const Notification& n) {
  // Starts as an explicit empty array, so that push_back adds paragraphs: two for a final status,
  // one otherwise.
  ordered_json content = ordered_json::array();
  if (IsFinalStatus(n.status))
    content.push_back({{"type", "paragraph"},
                       {"content",
                        {{{"text", "Duration: "}, {"type", "text"}, {"marks", {{{"type", "strong"}}}}},
                         {{"text", DurationText(n.durationNs)}, {"type", "text"}}}}});
  // The format has no Markdown; a link is a text node that carries a "link" mark with the address
  // in its attributes.
  content.push_back(
      {{"type", "paragraph"},
       {"content",
        {{{"text", "Open execution page"},
          {"type", "text"},
          {"marks", {{{"type", "link"}, {"attrs", {{"href", n.executionLink}}}}}}}}}});
  return {{"version", 1}, {"type", "doc"}, {"content", content}};
}

// An absent list counts as an empty one, so the callers need no check of their own.
std::vector<std::string> List(const entity::JsonStringList& list) { return list.value_or(std::vector<std::string>{}); }

}  // namespace

void githubNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  // The returned cache is dereferenced below without a check, here and in the other senders, so
  // requireIntegration must throw rather than return null when the integration cannot be used.
  const auto cache = requireIntegration(s, n, log, &model::ProjectCache::githubIntegrationEnabledFg, "Github integration disabled");
  const std::string token = cache->githubIntegrationApiToken.value_or("");
  // An empty token stops the call before a client is built. The other senders in this group pass
  // an empty token on to their client.
  if (token.empty()) {
    log.Warn("Unable to create Github client", {{"error", "no API token"}});
    throw Error("Unable to create Github client: no API token");
  }
  // The client is built on the service's own logger, while CreateIssue gets the notifier's logger,
  // so its entries can be traced to this notifier.
  githubclient::NewClient(s.log, token, s.issueTrackerEndpoints)
      .CreateIssue(ctx, log, n.notifier.GithubNotifierOwner.value_or(""), n.notifier.GithubNotifierRepo.value_or(""),
                   {Title(n), Description(n), List(n.notifier.GithubNotifierLabelList)});
}

void gitlabNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache = requireIntegration(s, n, log, &model::ProjectCache::gitlabIntegrationEnabledFg, "Gitlab integration disabled");
  // The instance URL comes from the project's integration, since GitLab can be self-hosted;
  // GitHub, Jira and Linear take the service-wide endpoints instead.
  gitlabclient::NewClient(log, cache->gitlabIntegrationInstanceUrl.value_or(""), cache->gitlabIntegrationApiToken.value_or(""))
      .CreateIssue(ctx, n.notifier.GitlabNotifierProjectId.value_or(""),
                   {Title(n), Description(n), List(n.notifier.GitlabNotifierLabelList)});
}

// Builds the JSON body itself and judges the raw HTTP response, where the other senders leave both
// to their client.
void jiraNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache = requireIntegration(s, n, log, &model::ProjectCache::jiraIntegrationEnabledFg, "Jira integration disabled");
  // The issue type is fixed, so the Jira project must offer one named "Task". The description is a
  // document tree, not the Markdown that the other trackers get.
  ordered_json fields = {{"project", {{"key", n.notifier.JiraNotifierProjectKey.value_or("")}}},
                         {"summary", Title(n)},
                         {"description", JiraDescription(n)},
                         {"issuetype", {{"name", "Task"}}}};
  const std::vector<std::string> labels = List(n.notifier.JiraNotifierLabelList);
  // The key is left out when there are no labels, so a project whose issue form lacks a labels
  // field still accepts the issue.
  if (!labels.empty()) fields["labels"] = labels;
  const tool::HttpResponse response =
      jiraclient::NewClient(log, cache->jiraIntegrationDomain.value_or(""), cache->jiraIntegrationEmail.value_or(""),
                            cache->jiraIntegrationApiToken.value_or(""), s.issueTrackerEndpoints)
          .CreateIssue(ctx, ordered_json{{"fields", fields}}.dump());
  // Jira answers 201 when it has created the issue; any other status, 200 included, counts as a
  // failure.
  if (response.status == 201) return;
  // The response body, which holds Jira's explanation, goes to the log only; the error thrown
  // carries just the status text.
  log.Warn("Notification rejected", {{"http_status_code", response.status}, {"body", response.body}});
  throw Error(thirdpartyclient::StatusText(response.status));
}

void linearNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache = requireIntegration(s, n, log, &model::ProjectCache::linearIntegrationEnabledFg, "Linear integration disabled");
  // An unset priority is passed as 0, which Linear reads as no priority. Labels are given by id
  // here, not by name.
  linearclient::NewClient(log, cache->linearIntegrationApiToken.value_or(""), s.issueTrackerEndpoints)
      .CreateIssue(ctx, log,
                   {Title(n), Description(n), n.notifier.LinearNotifierTeamId.value_or(""),
                    n.notifier.LinearNotifierPriority.value_or(0), List(n.notifier.LinearNotifierLabelIdList)});
}

void youtrackNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache =
      requireIntegration(s, n, log, &model::ProjectCache::youtrackIntegrationEnabledFg, "Youtrack integration disabled");
  // YouTrack takes the project and the tags as objects that hold an id, so each configured tag id
  // is wrapped in one. Without tags the list stays empty.
  youtrackclient::Issue issue;
  issue.project.id = n.notifier.YoutrackNotifierProjectId.value_or("");
  issue.summary = Title(n);
  issue.description = Description(n);
  for (const std::string& id : List(n.notifier.YoutrackNotifierTagIdList)) issue.tags.push_back({id});
  youtrackclient::NewClient(log, cache->youtrackIntegrationServiceUrl.value_or(""), cache->youtrackIntegrationApiToken.value_or(""))
      .CreateIssue(ctx, issue);
}

}  // namespace quarvel::service
