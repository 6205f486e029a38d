/*
 * Gives each notifier kind its own error for absent details, followed by errors for the single
 * fields of that kind, so a caller can tell a missing block from a blank field inside it. The
 * constants are inline and therefore one object program-wide. sentinels.h defines the same names,
 * so a source file includes one header or the other, and both definitions of an entry must stay
 * identical.
 */
#pragma once
// The fixed errors of notifiers and issue-tracker notifications.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

inline const Sentinel ErrNotifierNameEmpty{"Notifier name is empty"};
inline const Sentinel ErrNotifierNameForbidden{"This notifier name is forbidden"};
inline const Sentinel ErrMissingDiscordNotifierDetails{"Missing discord notifier details"};
inline const Sentinel ErrMissingSlackNotifierDetails{"Missing slack notifier details"};
inline const Sentinel ErrMissingMattermostNotifierDetails{"Missing mattermost notifier details"};
inline const Sentinel ErrMissingMicrosoftTeamsNotifierDetails{"Missing microsoft teams notifier details"};
// Names no notifier kind, so the message alone does not tell whose URL is absent.
inline const Sentinel ErrNotifierURLUndefined{"Notifier URL is undefined"};
inline const Sentinel ErrMissingGithubNotifierDetails{"Missing github notifier details"};
inline const Sentinel ErrGithubRepoOwnerEmpty{"Github Repo owner is empty"};
inline const Sentinel ErrGithubRepoNameEmpty{"Github Repo name is empty"};
inline const Sentinel ErrMissingGitlabNotifierDetails{"Missing gitlab notifier details"};
inline const Sentinel ErrGitlabProjectIDEmpty{"Gitlab Project ID is empty"};
inline const Sentinel ErrMissingJiraNotifierDetails{"Missing jira notifier details"};
inline const Sentinel ErrJiraProjectKeyEmpty{"Jira Project Key is empty"};
inline const Sentinel ErrMissingLinearNotifierDetails{"Missing linear notifier details"};
inline const Sentinel ErrLinearTeamIDEmpty{"Linear Team ID is empty"};
inline const Sentinel ErrMissingTelegramNotifierDetails{"Missing telegram notifier details"};
// The text says invalid where the Ntfy topic and the project fields say empty, so a chat ID can be
// present and still be refused.
inline const Sentinel ErrTelegramChatIDInvalid{"Telegram Chat ID is invalid"};
inline const Sentinel ErrMissingNtfyNotifierDetails{"Missing ntfy notifier details"};
inline const Sentinel ErrNtfyTopicEmpty{"Ntfy topic is empty"};
inline const Sentinel ErrMissingYoutrackNotifierDetails{"Missing youtrack notifier details"};
inline const Sentinel ErrYoutrackProjectIDEmpty{"Youtrack Project ID is empty"};
inline const Sentinel ErrMissingEmailNotifierDetails{"Missing email notifier details"};
inline const Sentinel ErrEmailNotifierSMTPPasswordUndefined{"Email notifier SMTP password is undefined"};
inline const Sentinel ErrSMTPHostEmpty{"SMTP Host is empty"};
inline const Sentinel ErrSMTPPortInvalid{"SMTP Port is invalid"};
// Concerns the recipient, as the text "Email To" shows; the sender has ErrEmailFromEmpty.
inline const Sentinel ErrEmailEmpty{"Email To is empty"};
inline const Sentinel ErrEmailFromEmpty{"Email From is empty"};

}  // namespace quarvel::serviceerror
