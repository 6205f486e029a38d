#pragma once
// The fixed errors of starting and running executions.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

inline const Sentinel ErrUnknownFailedExecutionId{"Unknown Failed Execution Id"};
inline const Sentinel ErrFailedExecutionTaskDoesnTMatch{"Failed Execution Task doesn't match"};
inline const Sentinel ErrValueFormatIncorrectParameterType{"Value format is incorrect for parameter type"};
inline const Sentinel ErrSelectorParameterValueDoesNotMatchAnyItsOptions{"Selector parameter value does not match any of its options"};
inline const Sentinel ErrIntegerParameterValueOutRange{"Integer parameter value is out of range"};
inline const Sentinel ErrTextParameterValueTooLong{"Text parameter value is too long"};
inline const Sentinel ErrConcurrentExecutionsAreForbiddenTask{"Concurrent executions are forbidden for this task"};
inline const Sentinel ErrThereAlreadyPendingExecutionTask{"There is already a pending execution for this task"};
inline const Sentinel ErrNoMoreExecutionsAreAllowed{"No more executions are allowed"};
inline const Sentinel ErrActiveExecutionsExist{"Existing active execution(s) prevent this action"};
inline const Sentinel ErrLocalCommandTasksAreNotSupportedInstance{"Local command tasks are not supported on this instance"};
inline const Sentinel ErrAnsiblePlaybookTasksAreNotSupportedInstance{"Ansible playbook tasks are not supported on this instance"};
inline const Sentinel ErrUnknownTaskId{"Unknown Task Id"};

// SSH connections to nodes
inline const Sentinel ErrNodeCredentialMissing{"Node credential is missing"};
inline const Sentinel ErrNodeSshParametersMissing{"Node ssh connection protocol parameters are missing"};
inline const Sentinel ErrUnsupportedCredentialType{"Unsupported credential type"};
// A node that presents another host key than the pinned one; the error's text names the node and
// both fingerprints.
inline const Sentinel ErrHostKeyMismatch{"Host key mismatch"};
inline const Sentinel ErrSshTunnelNoFreePort{"Unable to find free local tcp port to open a ssh tunnel"};
inline const Sentinel ErrSshTunnel{"Unable to create a ssh tunnel"};
// SFTP failures that callers answer in their own words.
inline const Sentinel ErrSftpFileDoesNotExist{"file does not exist"};
inline const Sentinel ErrSftpPermissionDenied{"permission denied"};

}  // namespace quarvel::serviceerror
