#pragma once
// Notifier definitions: named destinations of one project to which the start and end of its
// executions are reported (service/notification.h sends). The webhook URL of the chat kinds and
// the SMTP password are stored encrypted and never read back; an update that leaves them out
// keeps the stored ones.
//
// With a user id, every operation requires the user to be MANAGER of the notifier's project (the
// lists and the single report show only those notifiers: "Unable to find the item" otherwise).
// Without a user id (administrators, internal callers) nothing is checked; the creating user is
// always checked.
#include <optional>

#include "apiV1/modelV1/notifiers.h"
#include "internal/service/service.h"

namespace quarvel::service {

model::NotifierReportBundle ReadNotifierReportBundle(Service& s, const tool::Context& ctx, const model::NotifierFilter& filter,
                                                     const std::optional<model::UserId>& userId);
model::NotifierReport ReadNotifierReport(Service& s, const tool::Context& ctx, const model::NotifierId& notifierId,
                                         const std::optional<model::UserId>& userId);
model::Notifier ReadNotifier(Service& s, const tool::Context& ctx, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId);
model::Notifier CreateNotifier(Service& s, model::NotifierNew notifier, const model::UserId& userId);
// A kind change needs the new kind's secret when the stored row has none for it.
model::Notifier UpdateNotifier(Service& s, const model::NotifierId& notifierId, model::NotifierEdit edit,
                               const std::optional<model::UserId>& userId);
// Refused with "Existing linked task prevent this action" while a task links the notifier; gives
// the notifier as it was.
model::Notifier DeleteNotifier(Service& s, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId);

// The checks of create (creation) and update, in place: the first failed rule throws its
// sentinel; labels lose empty entries and repeats (GitHub, GitLab and Jira labels ignoring case),
// a Linear priority outside 0 to 4 becomes 0.
void checkNotifier(model::NotifierEdit& edit, bool creation);

}  // namespace quarvel::service
