// Global settings (a public part and the logo for the login page), the SQLite backup, and what
// the instance says of itself: the latest release, its libraries and the support report.
#include "internal/service/backup.h"
#include "internal/service/global.h"
#include "internal/service/last_release.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/support_report.h"
#include "internal/service/version.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

void readPublicGlobalReport(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadPublicGlobalReport(api.service));
}

// The logo is uploaded by an administrator and served on our own origin without a login: an SVG
// logo must never run script or load anything there, so it is served sandboxed and never sniffed.
void readCustomLogo(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  const auto logo = service::ReadCustomLogo(api.service);
  if (logo->Content.empty()) return apiErrorCodeResponse(w, model::NotFoundErrorCode);
  w.status = 200;
  w.headers.Set("Content-Type", logo->MimeType);
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.headers.Set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  w.Write(logo->Content);
}

void readGlobalReport(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, *service::ReadGlobalReport(api.service));
}

void updateGlobalEdit(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  auto edit = ReadBody<model::GlobalEdit>(r);
  WriteJsonResponse(w, 200, *service::UpdateGlobalEdit(api.service, std::move(edit)));
}

void readBackupSettingsReport(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadBackupSettingsReport(api.service));
}

void readBackupSettings(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadBackupSettings(api.service));
}

// Answers the settings as the service normalised them.
void updateBackupSettings(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  auto settings = ReadBody<model::BackupSettings>(r);
  service::UpdateBackupSettings(api.service, settings);
  WriteJsonResponse(w, 200, settings);
}

void launchBackup(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::LaunchBackup(api.service));
}

// A JSON text, or null before the first successful check.
void readLastReleaseVersion(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::LastReleaseVersion(api.service));
}

// The document is fixed at build time: written as it is.
void readDependencies(ApiServer& api, http::Request&, http::ResponseWriter& w) {
  w.status = 200;
  w.headers.Set("Content-Type", "application/json");
  w.Write(service::JsonDependencies(api.service));
}

void readSupportReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::GetSupportReport(api.service));
}

}  // namespace

std::vector<ApiRoute> SettingsRoutes() {
  using namespace serviceerror;
  return {
      {.method = "GET", .path = "/publicGlobalReport", .operation = "read public global report",
       .handler = readPublicGlobalReport, .isPublic = true, .answer = "PublicGlobalReport"},
      {.method = "GET", .path = "/customLogo", .operation = "read custom logo", .handler = readCustomLogo, .isPublic = true, .answer = "image/*"},
      {.method = "GET", .path = "/globalReport", .operation = "read global report", .handler = readGlobalReport, .answer = "GlobalReport"},
      {.method = "PUT", .path = "/global", .operation = "update global settings", .handler = updateGlobalEdit,
       .errors = {&ErrTimoutUnitInvalid, &ErrWrongFormatExternalURL, &ErrWrongImageContent, &ErrImageFormatShouldPngJpegOrSvg,
                  &ErrMissingImageContent}, .body = "GlobalEdit", .answer = "GlobalReport"},
      {.method = "GET", .path = "/backupSettingsReport", .operation = "read backup settings report",
       .handler = readBackupSettingsReport, .answer = "BackupSettingsReport"},
      {.method = "GET", .path = "/backupSettings", .operation = "read backup settings", .handler = readBackupSettings, .answer = "BackupSettings"},
      {.method = "PUT", .path = "/backupSettings", .operation = "update backup settings", .handler = updateBackupSettings,
       .errors = {&ErrCronExpressionEmpty, &ErrCronExpressionInvalid, &ErrItemNotFound}, .body = "BackupSettings", .answer = "BackupSettings"},
      {.method = "POST", .path = "/backupSettings/launch", .operation = "launch backup", .handler = launchBackup,
       .errors = {&ErrItemNotFound, &ErrBackupFolderNotSet, &ErrBackupFolderInvalid, &ErrBackupOnlySqlite}, .answer = "LaunchedBackupReport"},
      {.method = "GET", .path = "/lastReleaseVersion", .operation = "read last release version",
       .handler = readLastReleaseVersion},
      {.method = "GET", .path = "/dependencies", .operation = "read dependencies", .handler = readDependencies},
      {.method = "GET", .path = "/supportReport", .operation = "read support report", .handler = readSupportReport, .answer = "SupportReport"},
  };
}

}  // namespace quarvel::apisrvV1
