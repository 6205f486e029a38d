/*
 * Converts between enumeration values and their texts through one small table per type. ToString,
 * ToStrings and Parse are templates that call Names for the type at hand, and argument-dependent
 * lookup picks the overload, which is why the tables can stand below the templates that use them.
 * Both directions scan the table from the top, so a value or text listed twice would resolve to
 * its first row. To add a value, extend the enum and its table together, then look at the code
 * that branches on that type, such as the status functions declared at the end.
 */
#pragma once
// Enumerations of the domain model. Each is an enum class with one name table, Names(value),
// listing every value once with the text it is stored and sent as:
//   ToString(TaskType::LocalCommand) == "LOCAL_COMMAND"
//   Parse<TaskType>("LOCAL_COMMAND") == TaskType::LocalCommand
// Where an operation answers a text that names no value with its own message (an unknown task
// type, role or unit), the enumeration's first value is Unknown, named ""; Parse gives Unknown
// for every text the table does not name, so that the record reaches that rule. For the other
// enumerations Parse gives nullopt and the readers (JSON, columns) refuse the text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::model {

// One row of a name table. The text is a view, so it must point at storage that outlives the
// table; the tables below use string literals.
template <class E>
struct EnumName {
  E value;
  std::string_view text;
};

// The text of a value.
template <class E>
  requires requires(E v) { Names(v); }
// The constraint removes this overload for types that have no Names function, so other ToString
// overloads can exist beside it without a clash.
std::string_view ToString(E v) {
  for (const EnumName<E>& n : Names(v))
    if (n.value == v) return n.text;
  // A value with no row gives an empty text, which cannot be told apart from the text of Unknown.
  return {};
}

// The texts of a list of values.
template <class E>
std::vector<std::string> ToStrings(const std::vector<E>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  // The order and any duplicates of the input are kept, and each view is copied into a string of
  // its own.
  for (E v : values) texts.emplace_back(ToString(v));
  return texts;
}

// The value a text names; Unknown (where the enumeration has it) or nullopt for another text.
template <class E>
std::optional<E> Parse(std::string_view text) {
  // The argument only selects the overload; E{} is the value zero, which is the first enumerator
  // of these types.
  const std::span<const EnumName<E>> names = Names(E{});
  // The comparison covers the whole text and respects case: "LOCAL_COMMAND" names a task type,
  // while "local_command" does not.
  for (const EnumName<E>& n : names)
    if (n.text == text) return n.value;
  // An empty text in the first row marks a type with Unknown. Parse<TaskType>("FOO") therefore
  // gives Unknown, while Parse<EventType>("FOO") goes on to nullopt. The test looks at the first
  // row alone, so Unknown has to stay on top of its table, and front() needs a table with at least
  // one row. The unmatched text is lost: writing the value back gives "".
  if (names.front().text.empty()) return names.front().value;
  return std::nullopt;
}

enum class AuthProviderType { Internal, Oidc };
// The parameter has no name because its value is not used; its type alone selects this table.
inline std::span<const EnumName<AuthProviderType>> Names(AuthProviderType) {
  // Static storage keeps the array alive after the return, so the span handed out stays valid for
  // the whole run.
  static constexpr EnumName<AuthProviderType> kNames[] = {
      {AuthProviderType::Internal, "INTERNAL"},
      {AuthProviderType::Oidc, "OIDC"},
  };
  return kNames;
}

// A separate type from DatabaseType although both list "POSTGRESQL". The two also treat foreign
// texts differently: "MYSQL" gives nullopt here, while "SQLITE" parsed as a DatabaseType gives
// Unknown.
enum class BackendDatabaseType { Sqlite, Postgresql };
inline std::span<const EnumName<BackendDatabaseType>> Names(BackendDatabaseType) {
  static constexpr EnumName<BackendDatabaseType> kNames[] = {
      {BackendDatabaseType::Sqlite, "SQLITE"},
      {BackendDatabaseType::Postgresql, "POSTGRESQL"},
  };
  return kNames;
}

// With Unknown as value zero, a value-initialised mode is neither EXCLUDE nor RESTRICT.
enum class CalendarMode { Unknown, Exclude, Restrict };
inline std::span<const EnumName<CalendarMode>> Names(CalendarMode) {
  static constexpr EnumName<CalendarMode> kNames[] = {
      {CalendarMode::Unknown, ""},
      {CalendarMode::Exclude, "EXCLUDE"},
      {CalendarMode::Restrict, "RESTRICT"},
  };
  return kNames;
}

// Has the same two texts as NodeSourceSyncStatus but is a type of its own, so the compiler rejects
// mixing the two.
enum class CalendarSyncStatus { Done, Failed };
inline std::span<const EnumName<CalendarSyncStatus>> Names(CalendarSyncStatus) {
  static constexpr EnumName<CalendarSyncStatus> kNames[] = {
      {CalendarSyncStatus::Done, "DONE"},
      {CalendarSyncStatus::Failed, "FAILED"},
  };
  return kNames;
}

enum class CalendarType { Internal, Url };
inline std::span<const EnumName<CalendarType>> Names(CalendarType) {
  static constexpr EnumName<CalendarType> kNames[] = {
      {CalendarType::Internal, "INTERNAL"},
      {CalendarType::Url, "URL"},
  };
  return kNames;
}

// Without an Unknown row, Parse gives nullopt for a chart type outside these six, the empty text
// included.
enum class ChartType { Bar, HorizontalBar, Line, HorizontalLine, Doughnut, Table };
inline std::span<const EnumName<ChartType>> Names(ChartType) {
  static constexpr EnumName<ChartType> kNames[] = {
      {ChartType::Bar, "BAR"},
      {ChartType::HorizontalBar, "HORIZONTAL_BAR"},
      {ChartType::Line, "LINE"},
      {ChartType::HorizontalLine, "HORIZONTAL_LINE"},
      {ChartType::Doughnut, "DOUGHNUT"},
      {ChartType::Table, "TABLE"},
  };
  return kNames;
}

enum class ConnectionProtocolType { Unknown, Ssh, Winrm };
inline std::span<const EnumName<ConnectionProtocolType>> Names(ConnectionProtocolType) {
  static constexpr EnumName<ConnectionProtocolType> kNames[] = {
      {ConnectionProtocolType::Unknown, ""},
      {ConnectionProtocolType::Ssh, "SSH"},
      {ConnectionProtocolType::Winrm, "WINRM"},
  };
  return kNames;
}

// "PRIVATE" is also the start of "PRIVATE_PASSPHRASE"; the two stay distinct because Parse
// compares whole texts, not prefixes.
enum class CredentialType { Unknown, Private, PrivatePassphrase, Password };
inline std::span<const EnumName<CredentialType>> Names(CredentialType) {
  static constexpr EnumName<CredentialType> kNames[] = {
      {CredentialType::Unknown, ""},
      {CredentialType::Private, "PRIVATE"},
      {CredentialType::PrivatePassphrase, "PRIVATE_PASSPHRASE"},
      {CredentialType::Password, "PASSWORD"},
  };
  return kNames;
}

// WithDatabaseSection branches on the five named kinds and returns false for Unknown. A new kind
// needs a row here, a branch there and an optional section in each record passed to it; without
// the branch it is treated like Unknown.
enum class DatabaseType { Unknown, Mysql, Mariadb, Postgresql, Oracle, Mssql };
inline std::span<const EnumName<DatabaseType>> Names(DatabaseType) {
  static constexpr EnumName<DatabaseType> kNames[] = {
      {DatabaseType::Unknown, ""},
      {DatabaseType::Mysql, "MYSQL"},
      {DatabaseType::Mariadb, "MARIADB"},
      {DatabaseType::Postgresql, "POSTGRESQL"},
      {DatabaseType::Oracle, "ORACLE"},
      {DatabaseType::Mssql, "MSSQL"},
  };
  return kNames;
}

// The ISO week values stand apart from the plain week values, since an ISO 8601 week starts on
// Monday and other week conventions may not. Last days are offered for previous periods only:
// there is a LAST_DAY_OF_PREVIOUS_MONTH but no value for the last day of the current month.
enum class DefaultDateType { Unknown, Today, Yesterday, FirstDayOfIsoWeek, FirstDayOfPreviousIsoWeek, LastDayOfPreviousIsoWeek, FirstDayOfWeek, FirstDayOfPreviousWeek, LastDayOfPreviousWeek, FirstDayOfMonth, FirstDayOfPreviousMonth, LastDayOfPreviousMonth, FirstDayOfYear, FirstDayOfPreviousYear, LastDayOfPreviousYear, Custom };
inline std::span<const EnumName<DefaultDateType>> Names(DefaultDateType) {
  static constexpr EnumName<DefaultDateType> kNames[] = {
      {DefaultDateType::Unknown, ""},
      {DefaultDateType::Today, "TODAY"},
      {DefaultDateType::Yesterday, "YESTERDAY"},
      {DefaultDateType::FirstDayOfIsoWeek, "FIRST_DAY_OF_ISO_WEEK"},
      {DefaultDateType::FirstDayOfPreviousIsoWeek, "FIRST_DAY_OF_PREVIOUS_ISO_WEEK"},
      {DefaultDateType::LastDayOfPreviousIsoWeek, "LAST_DAY_OF_PREVIOUS_ISO_WEEK"},
      {DefaultDateType::FirstDayOfWeek, "FIRST_DAY_OF_WEEK"},
      {DefaultDateType::FirstDayOfPreviousWeek, "FIRST_DAY_OF_PREVIOUS_WEEK"},
      {DefaultDateType::LastDayOfPreviousWeek, "LAST_DAY_OF_PREVIOUS_WEEK"},
      {DefaultDateType::FirstDayOfMonth, "FIRST_DAY_OF_MONTH"},
      {DefaultDateType::FirstDayOfPreviousMonth, "FIRST_DAY_OF_PREVIOUS_MONTH"},
      {DefaultDateType::LastDayOfPreviousMonth, "LAST_DAY_OF_PREVIOUS_MONTH"},
      {DefaultDateType::FirstDayOfYear, "FIRST_DAY_OF_YEAR"},
      {DefaultDateType::FirstDayOfPreviousYear, "FIRST_DAY_OF_PREVIOUS_YEAR"},
      {DefaultDateType::LastDayOfPreviousYear, "LAST_DAY_OF_PREVIOUS_YEAR"},
      {DefaultDateType::Custom, "CUSTOM"},
  };
  return kNames;
}

// The texts are singular, so "MINUTES" parses to Unknown, not to Minute.
enum class DurationUnit { Unknown, Second, Minute, Hour, Day };
inline std::span<const EnumName<DurationUnit>> Names(DurationUnit) {
  static constexpr EnumName<DurationUnit> kNames[] = {
      {DurationUnit::Unknown, ""},
      {DurationUnit::Second, "SECOND"},
      {DurationUnit::Minute, "MINUTE"},
      {DurationUnit::Hour, "HOUR"},
      {DurationUnit::Day, "DAY"},
  };
  return kNames;
}

// The only table whose text is in camel case; the others use upper case. Parse respects case, so
// "UPDATE_EXECUTION_STATUS" gives nullopt.
enum class EventType { UpdateExecutionStatus };
inline std::span<const EnumName<EventType>> Names(EventType) {
  static constexpr EnumName<EventType> kNames[] = {
      {EventType::UpdateExecutionStatus, "updateExecutionStatus"},
  };
  return kNames;
}

// Aborting is not a final state: IsFinalExecutionStatus accepts Done, Failed and Aborted. A new
// status also needs a case in ExecutionStatusLabel, which otherwise shows it as "Unknown", and a
// decision in IsFinalExecutionStatus, which otherwise counts it as not final.
enum class ExecutionStatus { Pending, Running, Done, Failed, Aborting, Aborted };
inline std::span<const EnumName<ExecutionStatus>> Names(ExecutionStatus) {
  static constexpr EnumName<ExecutionStatus> kNames[] = {
      {ExecutionStatus::Pending, "PENDING"},
      {ExecutionStatus::Running, "RUNNING"},
      {ExecutionStatus::Done, "DONE"},
      {ExecutionStatus::Failed, "FAILED"},
      {ExecutionStatus::Aborting, "ABORTING"},
      {ExecutionStatus::Aborted, "ABORTED"},
  };
  return kNames;
}

// The texts are the HTTP method names themselves, which the protocol defines as case-sensitive;
// "get" gives nullopt.
enum class HttpRequestMethod { Get, Post, Put, Patch, Delete };
inline std::span<const EnumName<HttpRequestMethod>> Names(HttpRequestMethod) {
  static constexpr EnumName<HttpRequestMethod> kNames[] = {
      {HttpRequestMethod::Get, "GET"},
      {HttpRequestMethod::Post, "POST"},
      {HttpRequestMethod::Put, "PUT"},
      {HttpRequestMethod::Patch, "PATCH"},
      {HttpRequestMethod::Delete, "DELETE"},
  };
  return kNames;
}

// Not interchangeable with LogOutput: the middle value here is "ON_FAILURE", there
// "ON_FAILURE_OR_ABORT". An unmatched text gives nullopt here and Unknown there.
enum class LogHttpResponse { Never, OnFailure, Always };
inline std::span<const EnumName<LogHttpResponse>> Names(LogHttpResponse) {
  static constexpr EnumName<LogHttpResponse> kNames[] = {
      {LogHttpResponse::Never, "NEVER"},
      {LogHttpResponse::OnFailure, "ON_FAILURE"},
      {LogHttpResponse::Always, "ALWAYS"},
  };
  return kNames;
}

enum class LogOutput { Unknown, Never, OnFailureOrAbort, Always };
inline std::span<const EnumName<LogOutput>> Names(LogOutput) {
  static constexpr EnumName<LogOutput> kNames[] = {
      {LogOutput::Unknown, ""},
      {LogOutput::Never, "NEVER"},
      {LogOutput::OnFailureOrAbort, "ON_FAILURE_OR_ABORT"},
      {LogOutput::Always, "ALWAYS"},
  };
  return kNames;
}

enum class ManagedBy { Internal, Scim };
inline std::span<const EnumName<ManagedBy>> Names(ManagedBy) {
  static constexpr EnumName<ManagedBy> kNames[] = {
      {ManagedBy::Internal, "INTERNAL"},
      {ManagedBy::Scim, "SCIM"},
  };
  return kNames;
}

// Unknown holds the value zero, so a value-initialised policy does not pass for REJECT.
enum class MultipleExecutionPolicy { Unknown, Reject, Concurrency, SmartChaining, Replacement };
inline std::span<const EnumName<MultipleExecutionPolicy>> Names(MultipleExecutionPolicy) {
  static constexpr EnumName<MultipleExecutionPolicy> kNames[] = {
      {MultipleExecutionPolicy::Unknown, ""},
      {MultipleExecutionPolicy::Reject, "REJECT"},
      {MultipleExecutionPolicy::Concurrency, "CONCURRENCY"},
      {MultipleExecutionPolicy::SmartChaining, "SMART_CHAINING"},
      {MultipleExecutionPolicy::Replacement, "REPLACEMENT"},
  };
  return kNames;
}

enum class NodeSourceSyncStatus { Done, Failed };
inline std::span<const EnumName<NodeSourceSyncStatus>> Names(NodeSourceSyncStatus) {
  static constexpr EnumName<NodeSourceSyncStatus> kNames[] = {
      {NodeSourceSyncStatus::Done, "DONE"},
      {NodeSourceSyncStatus::Failed, "FAILED"},
  };
  return kNames;
}

enum class NodeSourceType { Internal, File, Url };
inline std::span<const EnumName<NodeSourceType>> Names(NodeSourceType) {
  static constexpr EnumName<NodeSourceType> kNames[] = {
      {NodeSourceType::Internal, "INTERNAL"},
      {NodeSourceType::File, "FILE"},
      {NodeSourceType::Url, "URL"},
  };
  return kNames;
}

// MICROSOFT_TEAMS is the one text of two words, and it needs its underscore: "MICROSOFTTEAMS"
// gives nullopt.
enum class NotifierType { Discord, Email, Mattermost, MicrosoftTeams, Ntfy, Slack, Telegram, Jira, Github, Gitlab, Linear, Youtrack };
inline std::span<const EnumName<NotifierType>> Names(NotifierType) {
  static constexpr EnumName<NotifierType> kNames[] = {
      {NotifierType::Discord, "DISCORD"},
      {NotifierType::Email, "EMAIL"},
      {NotifierType::Mattermost, "MATTERMOST"},
      {NotifierType::MicrosoftTeams, "MICROSOFT_TEAMS"},
      {NotifierType::Ntfy, "NTFY"},
      {NotifierType::Slack, "SLACK"},
      {NotifierType::Telegram, "TELEGRAM"},
      {NotifierType::Jira, "JIRA"},
      {NotifierType::Github, "GITHUB"},
      {NotifierType::Gitlab, "GITLAB"},
      {NotifierType::Linear, "LINEAR"},
      {NotifierType::Youtrack, "YOUTRACK"},
  };
  return kNames;
}

enum class OsFamily { Unknown, Unix, Windows };
inline std::span<const EnumName<OsFamily>> Names(OsFamily) {
  static constexpr EnumName<OsFamily> kNames[] = {
      {OsFamily::Unknown, ""},
      {OsFamily::Unix, "UNIX"},
      {OsFamily::Windows, "WINDOWS"},
  };
  return kNames;
}

// The five named types line up with the five optional values of ExecutionParameter, from
// selectorValue to textValue, so a new type would need a field there and its JSON lines as well.
enum class ParameterType { Unknown, Selector, Checkbox, Integer, Date, Text };
inline std::span<const EnumName<ParameterType>> Names(ParameterType) {
  static constexpr EnumName<ParameterType> kNames[] = {
      {ParameterType::Unknown, ""},
      {ParameterType::Selector, "SELECTOR"},
      {ParameterType::Checkbox, "CHECKBOX"},
      {ParameterType::Integer, "INTEGER"},
      {ParameterType::Date, "DATE"},
      {ParameterType::Text, "TEXT"},
  };
  return kNames;
}

enum class PlaybookSource { Unknown, Inline, File };
inline std::span<const EnumName<PlaybookSource>> Names(PlaybookSource) {
  static constexpr EnumName<PlaybookSource> kNames[] = {
      {PlaybookSource::Unknown, ""},
      {PlaybookSource::Inline, "INLINE"},
      {PlaybookSource::File, "FILE"},
  };
  return kNames;
}

// Unknown is zero and so compares less than Manager. Test for roles by name, because a check such
// as role <= Executor would let Unknown through.
enum class ProjectRole { Unknown, Manager, AdvancedExecutor, Executor, Viewer };
inline std::span<const EnumName<ProjectRole>> Names(ProjectRole) {
  static constexpr EnumName<ProjectRole> kNames[] = {
      {ProjectRole::Unknown, ""},
      {ProjectRole::Manager, "MANAGER"},
      {ProjectRole::AdvancedExecutor, "ADVANCED_EXECUTOR"},
      {ProjectRole::Executor, "EXECUTOR"},
      {ProjectRole::Viewer, "VIEWER"},
  };
  return kNames;
}

// LocalCommand and Command are separate types with separate texts, and neither stands in for the
// other when parsing.
enum class TaskType { Unknown, LocalCommand, Command, BashScript, PowershellScript, AnsiblePlaybook, SqlScript, SqlReport, HttpRequest, Workflow };
inline std::span<const EnumName<TaskType>> Names(TaskType) {
  static constexpr EnumName<TaskType> kNames[] = {
      {TaskType::Unknown, ""},
      {TaskType::LocalCommand, "LOCAL_COMMAND"},
      {TaskType::Command, "COMMAND"},
      {TaskType::BashScript, "BASH_SCRIPT"},
      {TaskType::PowershellScript, "POWERSHELL_SCRIPT"},
      {TaskType::AnsiblePlaybook, "ANSIBLE_PLAYBOOK"},
      {TaskType::SqlScript, "SQL_SCRIPT"},
      {TaskType::SqlReport, "SQL_REPORT"},
      {TaskType::HttpRequest, "HTTP_REQUEST"},
      {TaskType::Workflow, "WORKFLOW"},
  };
  return kNames;
}

// WebhookTypeSlug derives its result from these texts by changing A to Z only, so a text with an
// underscore would keep it in the slug.
enum class WebhookType { Generic, Github, Gitlab, Gitea, Forgejo };
inline std::span<const EnumName<WebhookType>> Names(WebhookType) {
  static constexpr EnumName<WebhookType> kNames[] = {
      {WebhookType::Generic, "GENERIC"},
      {WebhookType::Github, "GITHUB"},
      {WebhookType::Gitlab, "GITLAB"},
      {WebhookType::Gitea, "GITEA"},
      {WebhookType::Forgejo, "FORGEJO"},
  };
  return kNames;
}

enum class WinrmAuthType { Unknown, Basic, Ntlm };
inline std::span<const EnumName<WinrmAuthType>> Names(WinrmAuthType) {
  static constexpr EnumName<WinrmAuthType> kNames[] = {
      {WinrmAuthType::Unknown, ""},
      {WinrmAuthType::Basic, "BASIC"},
      {WinrmAuthType::Ntlm, "NTLM"},
  };
  return kNames;
}

// Display text of an execution status: "Pending", ..., "Unknown" for any other value.
std::string_view ExecutionStatusLabel(std::string_view status);
// True for DONE, FAILED and ABORTED.
bool IsFinalExecutionStatus(ExecutionStatus status);
// The webhook type in lower case ("github" for GITHUB).
std::string WebhookTypeSlug(WebhookType type);
// An ID-token claim name: 1 to 100 bytes and no white space.
bool IsValidOidcExternalIdMatchingClaim(std::string_view claim);

}  // namespace quarvel::model
