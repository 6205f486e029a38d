#pragma once
// Sending one notification through a notifier: the content every kind receives, the dispatch by
// kind (Notify) and the test send of the API (TestNotifier). The start and end notifications of
// executions go through ExecutionNotify (service/execution_notify.h), which queues them on the
// service's notification executor.
//
// Every send is bounded by 30 s and by the context (the executor's, cancelled when the service
// stops after its grace period). A transport failure is reported by its cause alone: no URL,
// token or webhook address reaches an error text or a log line.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"
#include "internal/store/entity/notifier.h"
#include "internal/tool/context.h"

namespace quarvel::service {

struct Notification {
  entity::NotifierEntity notifier;
  std::string shortId;        // the last five characters of the execution id; "00000" for a test
  std::string executionLink;  // the execution page; the bare external URL for a test
  std::string status;         // the ExecutionStatus text
  std::int64_t durationNs = 0;
  std::string projectName;
  std::string taskName;
};

// Sends through the sender of the notifier's kind; throws the sender's failure.
void Notify(Service& s, const tool::Context& ctx, const Notification& n);

// Sends the fixed test content ("00000", the external URL, DONE, 0, "Test project", "Test task")
// and waits for it, whether or not the notifier is enabled. With a user id, the user must be at
// least MANAGER of the notifier's project. A failed send throws ErrNotSendableNotification.
void TestNotifier(Service& s, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
