/*
 * Serves the settings row through two caches and writes changes back to it. Reads go through
 * CachedOrBuild, which answers the cached record or builds one from the store and keeps it if no
 * update came in between. Updates check their input, then read, change and write the row in one
 * transaction, commit, and after that raise the shared version and drop what they changed. The
 * order matters: a drop before the commit would let a reader cache the old row under the new
 * version. The checks of URLs and logo bytes touch neither store nor cache.
 */
#include "internal/service/global.h"

#include <cctype>

#include "internal/service/service.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/config/server_config.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/store/global.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::service {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters an authority may hold (RFC 3986: unreserved, sub-delims, ':', '@', '%', IP-literal brackets).
bool IsAuthorityChar(char c) {
  return IsAlpha(c) || IsDigit(c) || std::string_view("-._~!$&'()*+,;=:@%[]").find(c) != std::string_view::npos;
}

// The cached value, or build() stored unless an update raised the version meanwhile.
template <class T, class Build>
std::shared_ptr<const T> CachedOrBuild(std::atomic<std::uint64_t>& version, CachedRecord<T>& cached, Build&& build) {
  if (std::shared_ptr<const T> record = cached.Get()) return record;
  // Must be read before build() runs. If it is 7 here and an update raises it to 8 while the row
  // is being read, the comparison below fails and the built record goes to this caller without
  // being cached.
  const std::uint64_t readAt = version.load();
  bool keep = true;
  std::shared_ptr<const T> built = build(keep);
  // Should the record be stored just before an update raises the version, the Drop that follows
  // the raise removes it again.
  return cached.Keep(std::move(built), [&] { return keep && version.load() == readAt; });
}

// After a committed change of the settings row: the version first, so that no read in flight
// stores what it read before the change.
void DropGlobalReport(GlobalSettingsCache& c) {
  ++c.version;
  c.globalReport.Drop();
}

void DropCustomLogo(GlobalSettingsCache& c) {
  // The version is shared, so this also stops a report being built at this moment from being
  // cached; the next read builds it again.
  ++c.version;
  c.customLogo.Drop();
}

}  // namespace

bool IsValidExternalUrl(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, separator);
  if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) return false;
  const std::string_view authority = url.substr(separator + 3);
  if (authority.empty()) return false;
  for (const char c : authority)
    if (!IsAuthorityChar(c)) return false;  // also '/', '?' and '#': nothing may follow the authority
  // The host starts after the last '@', because '@' is itself an allowed character and may occur
  // earlier in the user part.
  std::string_view hostPort = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view host = hostPort;
  // An IPv6 literal has colons of its own, so it is cut at its bracket: "[::1]:6700" gives the
  // host "[::1]" and leaves ":6700".
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(0, close + 1);
    hostPort.remove_prefix(close + 1);
    if (!hostPort.empty() && hostPort.front() != ':') return false;
  } else {
    const std::size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    // The rest keeps its colon: "q.example:80" gives the host "q.example" and the rest ":80",
    // while a host without a port leaves nothing.
    hostPort = colon == std::string_view::npos ? std::string_view() : hostPort.substr(colon);
    // Brackets pass the character check above, so they are refused here when they do not enclose
    // the whole host.
    if (host.find_first_of("[]") != std::string_view::npos) return false;
  }
  if (host.empty()) return false;
  if (!hostPort.empty()) {  // ":" and the port
    for (const char c : hostPort.substr(1))
      if (!IsDigit(c)) return false;
  }
  return true;
}

std::string SniffLogoMimeType(std::string_view content) {
  if (content.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
  std::size_t i = 0;
  // White space of the sniffing rules: tab, line feed, form feed, carriage return, space.
  while (i < content.size() && std::string_view("\t\n\f\r ").find(content[i]) != std::string_view::npos) ++i;
  // The XML declaration is required: a text that opens with "<svg" gets the empty type, which
  // UpdateGlobalEdit refuses.
  if (content.substr(i).starts_with("<?xml")) return "image/svg+xml";
  return "";
}

std::shared_ptr<const model::GlobalReport> ReadGlobalReport(Service& s) {
  GlobalSettingsCache& c = s.globalSettings;
  return CachedOrBuild(c.version, c.globalReport, [&](bool& keep) {
    // Set by the store when it answers seed values in place of the row.
    bool fallback = false;
    auto report = std::make_shared<model::GlobalReport>(store::ReadGlobalReportEntity(s.store, &fallback).Fill());
    // The configuration names one of the two backends (any other is replaced when it is read).
    report->backendDatabaseType =
        model::Parse<model::BackendDatabaseType>(s.serverConfig.BackendDatabaseType()).value_or(model::BackendDatabaseType::Sqlite);
    keep = !fallback;  // the seed values stand in for this read only
    return std::shared_ptr<const model::GlobalReport>(std::move(report));
  });
}

model::PublicGlobalReport ReadPublicGlobalReport(Service& s) {
  const tool::TimeTrack track("ReadPublicGlobalReport", s.log);
  const auto global = ReadGlobalReport(s);
  model::PublicGlobalReport r;
  r.customLogoFg = global->customLogoFg;
  r.customLogoRoundedFg = global->customLogoRoundedFg;
  r.customLogoUpdateTs = global->customLogoUpdateTs;
  r.loginWelcomeMessage = global->loginWelcomeMessage;
  r.os = tool::OsName();
  for (char& ch : r.os) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  r.disableLocalCommandTasksFg = s.serverConfig.DisableLocalCommandTasks();
  r.disableAnsiblePlaybookTasksFg = s.serverConfig.DisableAnsiblePlaybookTasks();
  return r;
}

std::shared_ptr<const CustomLogo> ReadCustomLogo(Service& s) {
  GlobalSettingsCache& c = s.globalSettings;
  // No fallback here, so keep stays true: a row that cannot be read throws out of the build and
  // leaves the cache as it was.
  return CachedOrBuild(c.version, c.customLogo, [&](bool&) {
    const entity::GlobalEditEntity row = store::ReadGlobalEditEntity(s.store, nullptr);
    auto logo = std::make_shared<CustomLogo>();
    if (row.CustomLogoContent) logo->Content = row.CustomLogoContent->bytes;
    logo->MimeType = row.CustomLogoMimeType.value_or("");
    return std::shared_ptr<const CustomLogo>(std::move(logo));
  });
}

std::shared_ptr<const model::GlobalReport> UpdateGlobalEdit(Service& s, model::GlobalEdit edit) {
  const tool::TimeTrack track("UpdateGlobal", s.log);
  // Numbers out of range are corrected silently, 0 or -3 connections to 1 and 60,000 to 50,000,
  // whereas a bad unit, URL or logo is refused. These checks come before the transaction begins.
  if (edit.maxConcurrentSshConnection <= 0) edit.maxConcurrentSshConnection = 1;
  if (edit.maxConcurrentSshConnection > 50'000) edit.maxConcurrentSshConnection = 50'000;
  if (edit.executionRetentionPeriod < 0) edit.executionRetentionPeriod = 0;
  if (edit.timeoutDurationUnit == model::DurationUnit::Unknown) throw Error(serviceerror::ErrTimoutUnitInvalid);
  if (edit.executionRetentionPeriod > 10'000) edit.executionRetentionPeriod = 10'000;
  if (!IsValidExternalUrl(edit.externalUrl)) throw Error(serviceerror::ErrWrongFormatExternalURL);
  std::optional<entity::Blob> newLogo;
  std::string newLogoMimeType;
  // With the logo switched off, any image sent along is neither decoded nor checked.
  if (edit.customLogoFg && edit.customLogoContent) {
    try {
      newLogo = entity::Blob{tool::Base64Decode(*edit.customLogoContent)};
    } catch (const std::exception&) {
      throw Error(serviceerror::ErrWrongImageContent, std::current_exception());
    }
    newLogoMimeType = SniffLogoMimeType(newLogo->bytes);
    // Empty content ends here too: it decodes to zero bytes, which match no type.
    if (newLogoMimeType.empty()) throw Error(serviceerror::ErrImageFormatShouldPngJpegOrSvg);
  }
  // The trimmed text serves the test only; a message with other characters keeps its outer spaces.
  if (edit.loginWelcomeMessage && tool::TrimSpace(*edit.loginWelcomeMessage).empty()) edit.loginWelcomeMessage.reset();

  const auto tx = s.store.BeginTxn();
  // The stored row is needed because an edit may switch the logo on without sending an image,
  // which keeps the one already there.
  entity::GlobalEditEntity row = store::ReadGlobalEditEntity(s.store, tx.get());
  row.Load(edit);
  if (edit.customLogoFg) {
    if (newLogo) {
      row.CustomLogoContent = std::move(newLogo);
      row.CustomLogoMimeType = newLogoMimeType;
    } else if (!row.CustomLogoContent) {
      throw Error(serviceerror::ErrMissingImageContent);
    }
    row.CustomLogoRoundedFg = edit.customLogoRoundedFg.value_or(false);
    // Stamped on every save with the logo on, even if the image is the same and only its rounding
    // changed.
    row.CustomLogoUpdateTs = tool::NowNs();
  } else {
    row.CustomLogoContent.reset();
    row.CustomLogoMimeType.reset();
    row.CustomLogoRoundedFg.reset();
    row.CustomLogoUpdateTs.reset();
  }
  store::UpdateGlobalEditEntity(s.store, tx.get(), row);
  tx->Commit();

  // Both drops raise the version. That is harmless, as readers compare it for equality with the
  // value they started from.
  DropGlobalReport(s.globalSettings);
  DropCustomLogo(s.globalSettings);
  // Connections already open keep their tickets: a smaller size takes effect as they come back.
  s.sshManager->SetMaxConcurrentSshConnection(row.MaxConcurrentSshConnection);
  // One setting sizes both pools; WinRM has no number of its own here.
  s.winrmManager->SetMaxConcurrentWinrmConnection(row.MaxConcurrentSshConnection);
  // Builds the report anew after the drop, so a later update by another thread may already show in
  // the answer.
  return ReadGlobalReport(s);
}

void UpdateGlobalExternalUrlFromServerConfig(Service& s) {
  const auto& url = s.serverConfig.ExternalUrl();
  if (!url) return;
  const tool::TimeTrack track("UpdateGlobalExternalUrlFromServerConfig", s.log);
  if (!IsValidExternalUrl(*url)) throw Error(serviceerror::ErrWrongFormatExternalURL);
  const auto tx = s.store.BeginTxn();
  entity::GlobalEditEntity row = store::ReadGlobalEditEntity(s.store, tx.get());
  row.ExternalUrl = *url;
  store::UpdateGlobalEditEntity(s.store, tx.get(), row);
  tx->Commit();
  // The logo cache can stay, since only the URL column was changed.
  DropGlobalReport(s.globalSettings);
}

}  // namespace quarvel::service
