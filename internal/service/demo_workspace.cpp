/*
 * Fills a new store with sample objects by calling the service's own create functions. The order
 * counts: the project comes before its constants and tasks, and the workflow comes last because it
 * needs the ids of its children. The steps run inside Fatal, which logs the error and ends the
 * process when one throws, so later steps can rely on earlier ones. Nothing here looks for objects
 * that exist already, so the caller has to make sure that the store is new.
 */
#include "internal/service/demo_workspace.h"

#include "internal/service/global.h"
#include "internal/service/node.h"
#include "internal/service/project.h"
#include "internal/service/project_context.h"
#include "internal/service/service.h"
#include "internal/service/task.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::service {
namespace {

// Serves both as the id of the project and as the projectId of its tasks, which have to agree.
constexpr const char* kProjectId = "demo-project";
// Set on the demo node and in the filter of the remote task; that match is what sends the script
// to the node. The remote task's description spells the tag out by hand and must change with it.
constexpr const char* kNodeTag = "demo-tag";

constexpr const char* kProjectDescription = R"(# Welcome to your first project

Congratulations: your Quarvel instance is running and this project is ready to try.

It holds a few tasks that show the main kinds of task: a command on the server, a script on your
nodes, an HTTP request and a workflow that runs two of them. Run them, read their logs, then change
them or make your own.

More examples of tasks are on the public demo instance: https://demo.quarvel.io
)";

// Names the constant and the parameter by hand, so it must follow a change to either.
constexpr const char* kLocalDescription = R"(Prints the project constant `DEMO_AUTHOR` and the task parameter `NAME`,
running a PowerShell command on the Quarvel server itself.

PowerShell 7.4 or later must be installed on the server.
)";

constexpr const char* kRemoteDescription = R"(Runs the same greeting as a Bash script on every node tagged `demo-tag`.

Before you run it, point the node `demo-node` at a Unix server that Quarvel reaches over SSH: set its
host name, port and user, and give it a credential (a password or a private key).
)";

constexpr const char* kWorkflowDescription = R"(Runs two other tasks of this project concurrently: a greeting and the online check.
)";

// The parameter NAME of both greetings.
model::Parameter NameParameter() {
  model::Parameter p;
  // Both greetings read this parameter as the environment variable QVP_NAME, so a rename here has
  // to be made in the two command texts as well.
  p.parameterName = "NAME";
  p.label = "Your name";
  p.parameterType = model::ParameterType::Text;
  model::TextParameter text;
  text.defaultValue = "word";
  text.maxLength = 200;
  p.textParameter = text;
  return p;
}

// Sets what the four tasks have in common. The caller still has to fill the section that belongs
// to the type.
model::TaskNew NewTask(std::string name, std::string description, model::TaskType type,
                       model::MultipleExecutionPolicy policy) {
  model::TaskNew task;
  task.projectId = kProjectId;
  task.name = std::move(name);
  task.description = std::move(description);
  task.taskType = type;
  task.multipleExecutionPolicy = policy;
  return task;
}

// Runs one step; its failure ends the process with the step's message.
template <class Step>
auto Fatal(Service& s, const char* failure, Step step) {
  try {
    // The only return, so the type of the step's result becomes that of Fatal. After a failure
    // tool::Fatal ends the process, and no value is needed.
    return step();
  } catch (const std::exception& e) {
    tool::Fatal(s.log, failure, {{"error", e}});
  }
}

}  // namespace

void CreateDemoWorkspace(Service& s, const model::UserId& adminId) {
  Fatal(s, "Unable to create local node", [&] {
    // The host and user names are placeholders and no credential is set; the remote task's
    // description tells the reader to fill these in before a run.
    model::NodeEdit node;
    node.name = "demo-node";
    node.tagNames = {kNodeTag};
    node.osFamily = model::OsFamily::Unix;
    node.connectionProtocolType = model::ConnectionProtocolType::Ssh;
    node.sshConnectionProtocol = model::SshConnectionProtocol{.username = "demo-user", .hostname = "demo-host", .port = 22, .hostKeyFingerprint = std::nullopt};
    return CreateInternalNode(s, node);
  });

  Fatal(s, "Unable to create demo project", [&] {
    model::ProjectNew project;
    project.projectId = kProjectId;
    project.name = "Demo project";
    project.description = kProjectDescription;
    project.nodeSetFilter = model::NodeSetFilter{};
    project.databaseSetFilter = model::DatabaseSetFilter{};
    return CreateProject(s, project, adminId);
  });

  Fatal(s, "Unable to update demo project context", [&] {
    model::ProjectContextEdit context;
    // Reaches the scripts as QPC_DEMO_AUTHOR, so the name is tied to both command texts and to the
    // local description.
    context.constants = {{"DEMO_AUTHOR", "your new Quarvel instance"}};
    return UpdateProjectContext(s, kProjectId, context, std::nullopt);
  });

  // Stays empty when local command tasks are disabled; the workflow then takes the remote greeting
  // instead.
  std::optional<model::TaskId> localTaskId;
  if (!s.serverConfig.DisableLocalCommandTasks()) {
    localTaskId = Fatal(s, "Unable to create 'Hello world' task", [&] {
      model::TaskNew task = NewTask("Hello world (local)", kLocalDescription, model::TaskType::LocalCommand,
                                    model::MultipleExecutionPolicy::Concurrency);
      task.parameters = {NameParameter()};
      model::LocalCommandTask command;
      command.useShellFg = true;
      // Write-Host and $env: are PowerShell syntax, so this line depends on the shell flag set
      // above.
      command.commandLine = "Write-Host \"Hello $env:QVP_NAME from $env:QPC_DEMO_AUTHOR !\"";
      command.logOutput = model::LogOutput::Always;
      task.localCommandTask = command;
      return CreateTask(s, task, adminId).taskId;
    });
  }

  const model::TaskId remoteTaskId = Fatal(s, "Unable to create 'Remote Hello world' task", [&] {
    model::TaskNew task = NewTask("Hello world (remote)", kRemoteDescription, model::TaskType::BashScript,
                                  model::MultipleExecutionPolicy::Concurrency);
    task.parameters = {NameParameter()};
    model::BashScriptTask script;
    script.nodeSetFilter = model::NodeSetFilter{};
    // The tag picks the demo node and would also pick a node that a user tags alike later on.
    script.nodeSetFilter->tagNames = {kNodeTag};
    // The same two variables as in the local greeting, here in Bash syntax; the first line names
    // the interpreter.
    script.content = "#!/bin/bash\necho \"Hello $QVP_NAME from $QPC_DEMO_AUTHOR !\"\n";
    script.logOutput = model::LogOutput::Always;
    task.bashScriptTask = script;
    return CreateTask(s, task, adminId).taskId;
  });

  const model::TaskId onlineTaskId = Fatal(s, "Unable to create 'Is this quarvel instance online ?' task", [&] {
    // Read once and written into the task, so a later change of the external URL does not reach
    // this task. A failure of the read also ends the process with this step's message.
    const std::string url = ReadGlobalReport(s)->externalUrl + "/isalive";
    model::TaskNew task = NewTask("Is this Quarvel instance online ?",
                                  "A run succeeds when " + url +
                                      " answers with a status from 200 to 299.\n\nMake it watch another web site of "
                                      "yours, for example every hour with a schedule.\n",
                                  model::TaskType::HttpRequest, model::MultipleExecutionPolicy::Reject);
    // Value and unit are separate fields and count together: 30 seconds.
    task.timeout = 30;
    task.timeoutDurationUnit = model::DurationUnit::Second;
    model::HttpRequestTask request;
    request.method = model::HttpRequestMethod::Get;
    request.url = url;
    request.headers = {{"User-Agent", "Quarvel"}};
    // The address is this server's own: its certificate is checked like any other.
    request.ignoreSslCert = false;
    request.logHttpResponse = model::LogHttpResponse::Always;
    task.httpRequestTask = request;
    return CreateTask(s, task, adminId).taskId;
  });

  Fatal(s, "Unable to create 'My first workflow' task", [&] {
    model::TaskNew task = NewTask("My first workflow", kWorkflowDescription, model::TaskType::Workflow,
                                  model::MultipleExecutionPolicy::Reject);
    model::WorkflowTask workflow;
    workflow.concurrentChildTasksFg = true;
    workflow.continueOnFailedChildTasksFg = false;
    // Gives two children in either case: the local greeting, or the remote one if there is no
    // local task, and then the online check. They run concurrently, so their order in the list is
    // not an order of execution.
    for (const model::TaskId& child : {localTaskId.value_or(remoteTaskId), onlineTaskId}) {
      model::WorkflowTaskChildTask c;
      c.childTaskId = child;
      workflow.childTasks.push_back(c);
    }
    task.workflowTask = workflow;
    return CreateTask(s, task, adminId);
  });
  s.log.Info("Demo workspace created", {{"projectId", kProjectId}});
}

}  // namespace quarvel::service
