#pragma once
// The demo workspace that a new database receives at its first start: a node, a project with a
// constant, and four tasks showing the main task kinds (a local command, a remote Bash script,
// an HTTP request and a workflow of two of them). Without local command tasks
// (-disable-local-command-tasks) the local one is left out and the workflow runs the remote one.
#include "apiV1/modelV1/ids.h"

namespace quarvel::service {

class Service;

// Creates every object in the name of the administrator; a step that fails ends the process
// (tool::Fatal) with the step's message.
void CreateDemoWorkspace(Service& s, const model::UserId& adminId);

}  // namespace quarvel::service
