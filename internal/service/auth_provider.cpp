/*
 * Manages the providers users log in through: creation, edits, deletion, the main provider taken
 * from the server configuration, and the login URLs. Creating and updating first check the
 * request, then fetch the discovery document and encrypt the secret, and only then open the write
 * transaction, so none stays open while a remote server answers. The endpoints found are copied to
 * the row, and login URLs are later built from that row without asking the provider again.
 */
#include "internal/service/auth_provider.h"

#include <algorithm>
#include <mutex>

#include "internal/service/bundle.h"
#include "internal/service/global.h"
#include "internal/service/personal_access_token.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/config/server_config.h"
#include "internal/service/token.h"
#include "internal/store/auth_provider.h"
#include "internal/store/project_member.h"
#include "internal/tool/tool.h"
#include "internal/tool/utf8.h"

namespace quarvel::service {
namespace {

using serviceerror::ErrItemNotFound;

// The limit counts bytes, not characters: 51 two-byte letters make 102 bytes and are refused.
// Decoding whole code points lets the check find spaces outside ASCII too.
bool IsValidMatchingClaim(std::string_view claim) {
  if (claim.empty() || claim.size() > 100) return false;
  for (std::size_t pos = 0; pos < claim.size();) {
    std::size_t length = 0;
    const char32_t c = tool::DecodeUtf8(claim, pos, length);
    if (tool::IsUnicodeSpace(c)) return false;
    pos += length;
  }
  return true;
}

// Logs the failure here and rethrows the same exception, so the caller still sees the original
// error.
entity::EncryptedSecret EncryptClientSecret(const Service& s, const std::string& secret) {
  try {
    return EncryptSecret(s, secret);
  } catch (const std::exception& e) {
    s.log.Warn("Unable to encrypt OIDC client secret", {{"error", e}});
    throw;
  }
}

void CopyEndpoints(entity::AuthProviderEntity& row, const model::OidcDiscoveryResponse& doc) {
  row.OidcAuthProviderAuthorizationEndpoint = doc.authorization_endpoint;
  row.OidcAuthProviderTokenEndpoint = doc.token_endpoint;
  row.OidcAuthProviderUserinfoEndpoint = doc.userinfo_endpoint;
}

// Stores the digest of a new SCIM secret on the row and gives the whole token.
std::string NewScimToken(entity::AuthProviderEntity& row) {
  const std::string secret = NewTokenValue();
  row.ScimTokenHash = hashPersonalAccessToken(secret);
  // The token starts with the provider's id, so the row must have its id before this is called.
  // The hash covers only the part after the colon.
  return row.AuthProviderId + ":" + secret;
}

}  // namespace

// A failed request and a body that does not parse both end in the same error; the log and the
// attached cause tell them apart. The background context means that the end of a caller's request
// does not cancel the fetch.
model::OidcDiscoveryResponse ReadOidcDiscovery(const Service& s, const tool::HttpClient& client, const std::string& endpoint) {
  tool::HttpResponse response;
  try {
    response = client.Send(tool::Context::Background(), {.url = endpoint, .headers = {{"Accept", "application/json"}}});
  } catch (const std::exception& e) {
    s.log.Error(e.what());
    throw Error(serviceerror::ErrAuthProviderDiscoveryEndpointUnreachable, std::current_exception());
  }
  try {
    return model::FromJson<model::OidcDiscoveryResponse>(response.body);
  } catch (const std::exception& e) {
    s.log.Error(e.what());
    throw Error(serviceerror::ErrAuthProviderDiscoveryEndpointUnreachable, std::current_exception());
  }
}

model::AuthProviderReportBundle ReadAuthProviderReportBundle(Service& s, const tool::Context& ctx, const model::AuthProviderFilter& filter) {
  tool::TimeTrack track("ReadAuthProviderReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadAuthProviderReportEntities(s.store, ctx, tx.get(), filter);
  // The rows and their count are read in one read-only transaction. The count is passed as a
  // callable, so its query runs only when MakeBundle calls it.
  return MakeBundle<model::AuthProviderReportBundle>(
      filter, rows, [&] { return store::ReadAuthProviderReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::AuthProvider ReadAuthProvider(Service& s, const tool::Context& ctx, const model::AuthProviderId& id) {
  return store::ReadAuthProviderEntity(s.store, ctx, nullptr, id).Fill();
}

// The first check that fails decides the error, and the discovery request comes after all of them,
// so an incomplete record causes no network traffic. Without a given id the provider gets a new
// ULID; the configured main provider passes its fixed one.
model::AuthProvider CreateAuthProvider(Service& s, const std::optional<model::AuthProviderId>& id,
                                       const model::AuthProviderNew& record) {
  tool::TimeTrack track("CreateAuthProvider", s.log);
  if (record.name.empty()) throw Error(serviceerror::ErrAuthProviderNameEmpty);
  // Only OIDC providers can be created: "internal" exists with the schema.
  if (record.authProviderType != model::AuthProviderType::Oidc) throw Error(serviceerror::ErrInternalAuthProviderCreationForbidden);
  const auto& oidc = record.oidcAuthProvider;
  if (!oidc) throw Error(serviceerror::ErrMissingOpenidConnectAuthProviderDetails);
  if (oidc->clientId.empty()) throw Error(serviceerror::ErrAuthProviderClientIDEmpty);
  if (!oidc->clientSecret || oidc->clientSecret->empty()) throw Error(serviceerror::ErrAuthProviderClientSecretEmpty);
  if (oidc->discoveryEndpoint.empty()) throw Error(serviceerror::ErrAuthProviderDiscoveryEndpointEmpty);
  if (!IsValidMatchingClaim(record.externalIdMatchingClaim)) throw Error(serviceerror::ErrInvalidExternalIdMatchingClaim);
  const model::OidcDiscoveryResponse doc = ReadOidcDiscovery(s, s.httpClient, oidc->discoveryEndpoint);

  entity::AuthProviderEntity row;
  row.AuthProviderId = id.value_or(tool::CreateUlid());
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.AuthProviderType = record.authProviderType;
  row.LoadCommon(&record);
  row.EncryptedOidcAuthProviderClientSecret = EncryptClientSecret(s, *oidc->clientSecret);
  CopyEndpoints(row, doc);
  row.OidcAuthProviderExternalIdMatchingClaim = record.externalIdMatchingClaim;
  std::optional<std::string> scimToken;
  if (record.scimEnabledFg) {
    row.ScimEnabledFg = true;
    scimToken = NewScimToken(row);
  }
  const auto tx = s.store.BeginTxn();
  store::CreateAuthProviderEntity(s.store, tx.get(), row);
  tx->Commit();
  model::AuthProvider answer = row.Fill();
  // The row holds only the hash, from which the token cannot be rebuilt, so the clear token is
  // added to the answer by hand.
  answer.scimToken = scimToken;
  return answer;
}

model::AuthProvider UpdateAuthProvider(Service& s, const model::AuthProviderId& id, const model::AuthProviderEdit& edit) {
  tool::TimeTrack track("UpdateAuthProvider", s.log);
  // This first read serves the early checks: the provider must exist and be an OIDC one before any
  // network access or encryption.
  const auto stored = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), nullptr, id);
  if (edit.name.empty()) throw Error(serviceerror::ErrAuthProviderNameEmpty);
  if (!stored.IsOidc()) throw Error(serviceerror::ErrInternalAuthProviderNotUpdatable);
  const auto& oidc = edit.oidcAuthProvider;
  if (!oidc) throw Error(serviceerror::ErrMissingOpenidConnectAuthProviderDetails);
  if (oidc->clientId.empty()) throw Error(serviceerror::ErrAuthProviderClientIDEmpty);
  if (oidc->discoveryEndpoint.empty()) throw Error(serviceerror::ErrAuthProviderDiscoveryEndpointEmpty);
  // A disabled provider is saved without any network access.
  std::optional<model::OidcDiscoveryResponse> doc;
  if (edit.enabledFg) doc = ReadOidcDiscovery(s, s.httpClient, oidc->discoveryEndpoint);
  std::optional<entity::EncryptedSecret> secret;
  // A missing or empty secret means "keep the stored one", so other fields can be edited without
  // knowing it.
  if (oidc->clientSecret && !oidc->clientSecret->empty()) secret = EncryptClientSecret(s, *oidc->clientSecret);

  const auto tx = s.store.BeginTxn();
  // Read again inside the transaction, so that the edit goes onto the row as it is now and not as
  // it was before the discovery request, which may have taken a while.
  auto row = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), id);
  row.LoadCommon(&edit);
  if (secret) row.EncryptedOidcAuthProviderClientSecret = secret;
  // Without a discovery document, as for a disabled provider, the row keeps the endpoints it had.
  if (doc) CopyEndpoints(row, *doc);
  std::optional<std::string> scimToken;
  // A request for a new token is ignored without an error while SCIM is off. Otherwise the new
  // hash replaces the old one, and the former token no longer matches the row.
  if (row.ScimEnabledFg && edit.regenerateScimTokenFg) scimToken = NewScimToken(row);
  row.UpdateTs = tool::NowNs();
  store::UpdateAuthProviderEntity(s.store, tx.get(), row);
  tx->Commit();
  model::AuthProvider answer = row.Fill();
  answer.scimToken = scimToken;
  return answer;
}

model::AuthProvider DeleteAuthProvider(Service& s, const model::AuthProviderId& id) {
  tool::TimeTrack track("DeleteAuthProvider", s.log);
  // Deleting its users and teams changes effective roles: the same lock as the other identity writes.
  std::lock_guard lock(s.userWriteLock);
  // Opened after the lock is taken, so it is also destroyed before the lock is released, even when
  // something below throws.
  const auto tx = s.store.BeginTxn();
  // Read before the delete, because both the type check and the answer need the row.
  const auto row = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), id);
  if (!row.IsOidc()) throw Error(serviceerror::ErrInternalAuthProviderNotDeletable);
  store::DeleteAuthProviderEntity(s.store, tx.get(), id);
  // Part of the same transaction as the delete, so the removal and the refreshed effective users
  // are committed together.
  store::RefreshProjectEffectiveUser(s.store, *tx, std::nullopt, std::nullopt);
  tx->Commit();
  return row.Fill();
}

// Does nothing when none of the four settings is present. A first creation needs all four, while
// for a stored provider any subset will do: with only a new client ID set, the name, endpoint and
// secret stay as stored.
void UpdateMainOidcAuthProviderFromServerConfig(Service& s) {
  const auto& c = s.serverConfig;
  const auto& name = c.MainOidcAuthProviderName();
  const auto& clientId = c.MainOidcAuthProviderClientId();
  const auto& clientSecret = c.MainOidcAuthProviderClientSecret();
  const auto& discoveryEndpoint = c.MainOidcAuthProviderDiscoveryEndpoint();
  if (!name && !clientId && !clientSecret && !discoveryEndpoint) return;
  const model::AuthProviderId id(kMainOidcAuthProviderId);
  std::optional<model::AuthProvider> stored;
  try {
    stored = ReadAuthProvider(s, tool::Context::Background(), id);
  } catch (const std::exception& e) {
    // Only "not found" leads on to creation. Any other failure must go up, or a provider that
    // could not be read would be treated as one that does not exist.
    if (!Is(e, ErrItemNotFound)) throw;
  }
  if (!stored) {
    if (!name) throw Error("main oidc auth provider name is missing");
    if (!clientId) throw Error("main oidc auth provider client ID is missing");
    if (!clientSecret) throw Error("main oidc auth provider client secret is missing");
    if (!discoveryEndpoint) throw Error("main oidc auth provider discovery endpoint is missing");
    model::AuthProviderNew record;
    record.authProviderType = model::AuthProviderType::Oidc;
    record.externalIdMatchingClaim = "sub";
    record.name = *name;
    record.enabledFg = true;
    record.oidcAuthProvider = model::OidcAuthProviderEdit{{*clientId, *discoveryEndpoint}, *clientSecret};
    CreateAuthProvider(s, id, record);
    return;
  }
  model::AuthProviderEdit edit;
  edit.name = name.value_or(stored->name);
  // The configuration does not switch the provider on again: one that was disabled stays so, and
  // its update then needs no network. For an enabled one the update runs discovery, so an
  // unreachable endpoint makes this function throw.
  edit.enabledFg = stored->enabledFg;
  const model::OidcAuthProvider current = stored->oidcAuthProvider.value_or(model::OidcAuthProvider{});
  // The secret is passed on as it is, possibly unset, in which case UpdateAuthProvider keeps the
  // stored one.
  edit.oidcAuthProvider = model::OidcAuthProviderEdit{
      {clientId.value_or(current.clientId), discoveryEndpoint.value_or(current.discoveryEndpoint)}, clientSecret};
  UpdateAuthProvider(s, id, edit);
}

std::vector<model::LoginAuthProvider> ReadLoginAuthProviders(Service& s, const std::string& loginBindingValue) {
  tool::TimeTrack track("ReadLoginAuthProviders", s.log);
  model::AuthProviderFilter enabled;
  enabled.enabledFg = true;
  // The redirect address is the same for every provider, so the provider's id has to travel in the
  // state parameter.
  const std::string redirectUri = ReadGlobalReport(s)->externalUrl + "/oidc/callback";
  std::vector<model::LoginAuthProvider> out;
  for (const auto& row : store::ReadAuthProviderEntities(s.store, nullptr, enabled)) {
    model::LoginAuthProvider p{row.AuthProviderId, row.Name, row.AuthProviderType, ""};
    if (row.IsOidc()) {
      // Other types keep the empty URL set above. The state is the id, a dot and the binding
      // value; the form that IsLoginBindingValue accepts has no dot, so the last dot separates the
      // two.
      p.oidcAuthProviderAuthorizationUrl =
          row.OidcAuthProviderAuthorizationEndpoint.value_or("") + "?" +
          tool::FormEncode({{"client_id", row.OidcAuthProviderClientId.value_or("")},
                            {"redirect_uri", redirectUri},
                            {"response_type", "code"},
                            {"scope", "openid profile"},
                            {"state", row.AuthProviderId + "." + loginBindingValue}});
    }
    out.push_back(std::move(p));
  }
  return out;
}

// 32 bytes make 44 characters of base64, the last of them "="; dropping it leaves the 43 that
// IsLoginBindingValue asks for.
std::string NewLoginBindingValue() {
  std::string value = NewTokenValue();
  value.pop_back();  // the one padding character of 32 bytes
  return value;
}

// Checks the form only, not whether the value was ever handed out. A value that still has its
// padding is refused for its length, and "+" or "/" from the other base64 alphabet for its
// characters.
bool IsLoginBindingValue(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

}  // namespace quarvel::service
