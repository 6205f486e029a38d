/*
 * Turns a row of usage counts into the API's support statistics by straight copying, with no
 * arithmetic or checks.
 */
#include "internal/store/entity/stat.h"

namespace quarvel::entity {

model::SupportStat StatEntity::Fill() const {
  // The braces pair values with members by position, not by name. The 25 counts share one type, so
  // two swapped entries would still compile and report wrong numbers.
  return model::SupportStat{AuthProviderCount,         ScimAuthProviderCount,    UserCount,
                            TeamCount,                 CredentialCount,          CalendarCount,
                            ProjectCount,              TaskCount,                LocalCommandTaskCount,
                            CommandTaskCount,          BashScriptTaskCount,      PowershellScriptTaskCount,
                            AnsiblePlaybookTaskCount,  SqlScriptTaskCount,       SqlReportTaskCount,
                            HttpRequestTaskCount,      WorkflowTaskCount,        ParameterizableTaskCount,
                            ScheduledTaskCount,        WebhookCount,             NotifierCount,
                            NodeCount,                 DatabaseCount,            ExecutionCount1d,
                            ExecutionCount7d};
}

}  // namespace quarvel::entity
