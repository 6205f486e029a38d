// iCalendar import into INTERNAL calendars and the URL sync of URL calendars.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "internal/service/calendar.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/calendar_ical.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/calendar.h"
#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

constexpr std::int64_t kNsPerDay = 86'400LL * 1'000'000'000;
// Periods that ended more than this long ago are not kept.
constexpr std::int64_t kKeepEndedNs = 30 * kNsPerDay;
constexpr std::size_t kMaxDocumentSize = std::size_t{16} << 20;

struct AppliedIcal {
  std::int64_t periodCount = 0;
  CalendarCacheEntry cache;
};

// Replaces (or with append, merges into) the calendar's stored periods with the document's, in
// the caller's write transaction; writes the row's aggregates. Throws, and changes nothing
// once rolled back, when the document cannot be applied.
AppliedIcal applyCalendarIcal(Service& s, store::Tx& tx, entity::CalendarEntity& row, std::string_view document, bool append) {
  const std::int64_t now = tool::NowNs();
  std::vector<IcalPeriod> periods;
  try {
    periods = ReadIcalPeriods(document, now, "");
  } catch (const std::exception& e) {
    s.log.Warn("Invalid Ical Content", {{"error", e}});
    throw;
  }
  periods = MergePeriods(std::move(periods));
  if (append) {
    model::CalendarPeriodFilter stored;
    stored.calendarId = row.CalendarId;
    for (const auto& p : store::ReadCalendarPeriodEntities(s.store, tool::Context::Background(), &tx, stored)) periods.push_back({p.BeginTs, p.EndTs});
    periods = MergePeriods(std::move(periods));
  }
  periods = DropPeriodsEndingBefore(std::move(periods), now - kKeepEndedNs);
  store::DeleteCalendarPeriodEntities(s.store, &tx, row.CalendarId);
  for (const IcalPeriod& p : periods) store::CreateCalendarPeriodEntity(s.store, &tx, {row.CalendarId, p.beginTs, p.endTs});
  AppliedIcal applied;
  applied.cache = StoreCalendarPeriodsChange(s, tx, row);
  applied.periodCount = static_cast<std::int64_t>(periods.size());
  return applied;
}

// True for an address a calendar URL may not reach unless the configuration allows it: the
// unspecified, loopback, private, shared (carrier-grade NAT), link-local, benchmarking,
// multicast and reserved ranges, also inside IPv4-mapped and NAT64 IPv6 forms. An address that
// does not parse counts as such.
bool IsPrivateNetworkAddress(const std::string& ip) {
  std::array<unsigned char, 16> b{};
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    b = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::copy_n(reinterpret_cast<const unsigned char*>(&v4), 4, b.begin() + 12);
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    std::copy_n(reinterpret_cast<const unsigned char*>(&v6), 16, b.begin());
  } else {
    return true;
  }
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xff && b[11] == 0xff;
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b &&
                     std::all_of(b.begin() + 4, b.begin() + 12, [](unsigned char c) { return c == 0; });
  if (mapped || nat64) {
    const unsigned char a = b[12], c = b[13];
    return a == 0 || a == 10 || a == 127 || (a == 100 && (c & 0xc0) == 64) || (a == 169 && c == 254) ||
           (a == 172 && (c & 0xf0) == 16) || (a == 192 && c == 168) || (a == 192 && c == 0 && b[14] == 0) ||
           (a == 198 && (c & 0xfe) == 18) || a >= 224;
  }
  const bool unspecifiedOrLoopback = std::all_of(b.begin(), b.begin() + 15, [](unsigned char c) { return c == 0; }) && b[15] <= 1;
  const bool v4Compatible = std::all_of(b.begin(), b.begin() + 12, [](unsigned char c) { return c == 0; });
  return unspecifiedOrLoopback || v4Compatible || (b[0] & 0xfe) == 0xfc /* fc00::/7 */ ||
         (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) /* fe80::/10 */ || (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) /* fec0::/10 */ ||
         b[0] == 0xff /* multicast */;
}

// The document at the URL, whatever the HTTP status. The service client's timeout applies; the
// body is capped here so that an oversized document gets its own message.
std::string FetchCalendarDocument(Service& s, const std::string& url) {
  const bool allowPrivate = s.serverConfig.AllowPrivateNetworkUrls();
  bool refused = false;
  std::string document;
  tool::HttpClient client = s.httpClient;
  client.maxBodySize = 0;
  tool::HttpRequest request{.url = url};
  request.bodySink = [&document](const tool::HttpResponse&, std::string_view chunk) {
    if (chunk.size() > kMaxDocumentSize - document.size()) throw Error(ErrCalendarDocumentTooLarge);
    document.append(chunk);
  };
  if (!allowPrivate) {
    request.allowPeer = [&refused](const std::string& ip) {
      refused = IsPrivateNetworkAddress(ip);
      return !refused;
    };
  }
  try {
    client.Send(tool::Context(), std::move(request));
  } catch (const Error& e) {
    if (Is(e, ErrCalendarDocumentTooLarge)) throw;
    s.log.Warn("Unable to fetch calendar", {{"error", e}});
    throw Error(refused ? ErrCalendarURLPrivateNetwork : ErrCalendarURLUnreachable);
  } catch (const std::exception& e) {
    s.log.Warn("Unable to fetch calendar", {{"error", e}});
    throw Error(ErrCalendarURLUnreachable);
  }
  return document;
}

}  // namespace

model::CalendarIcalImportReport ImportCalendarIcal(Service& s, const model::CalendarId& id, std::string_view document,
                                                   bool append, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ImportCalendarIcal", s.log);
  const auto tx = s.store.BeginTxn();
  entity::CalendarEntity row = store::ReadCalendarEntity(s.store, tool::Context::Background(), tx.get(), id);
  if (row.CalendarType == model::CalendarType::Url) throw Error(ErrUrlCalendarPeriodsReadOnly);
  CheckCalendarWriter(s, tx.get(), row, userId);
  model::CalendarIcalImportReport report;
  AppliedIcal applied;
  try {
    applied = applyCalendarIcal(s, *tx, row, document, append);
  } catch (const std::exception& e) {
    report.errorMessage = e.what();  // rolled back: nothing changed
    return report;
  }
  tx->Commit();
  PutCalendarCache(s, id, std::move(applied.cache));
  report.periodCount = applied.periodCount;
  return report;
}

model::CalendarIcalImportReport SyncCalendarUrl(Service& s, const model::CalendarId& id,
                                                const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("SyncCalendarUrl", s.log);
  const entity::CalendarEntity stored = store::ReadCalendarEntity(s.store, tool::Context::Background(), nullptr, id);
  if (stored.CalendarType != model::CalendarType::Url) throw Error(ErrInternalCalendarNotSyncable);
  CheckCalendarWriter(s, nullptr, stored, userId);

  model::CalendarIcalImportReport report;
  try {
    if (!stored.EncryptedUrlPath) throw Error(ErrURLEmpty);
    const std::string document = FetchCalendarDocument(s, DecryptSecret(s, *stored.EncryptedUrlPath));
    // The network is behind us: only now the writer. The row is read again so that an edit made
    // during the fetch is not overwritten.
    const auto tx = s.store.BeginTxn();
    entity::CalendarEntity row = store::ReadCalendarEntity(s.store, tool::Context::Background(), tx.get(), id);
    AppliedIcal applied = applyCalendarIcal(s, *tx, row, document, false);
    tx->Commit();
    PutCalendarCache(s, id, std::move(applied.cache));
    report.periodCount = applied.periodCount;
  } catch (const std::exception& e) {
    report.errorMessage = e.what();
  }
  const auto status = report.errorMessage ? model::CalendarSyncStatus::Failed : model::CalendarSyncStatus::Done;
  try {
    store::UpdateCalendarLastSync(s.store, nullptr, id, status, tool::NowNs());
  } catch (const std::exception& e) {
    s.log.Error("Unable to persist calendar sync status", {{"calendar_id", id}, {"error", e}});
  }
  return report;
}

}  // namespace quarvel::service
