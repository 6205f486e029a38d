/*
 * Hashes and checks the passwords of local accounts with bcrypt, and copies user, token and
 * profile rows into the model records handed to callers. HashPassword and CheckPassword both pass
 * through HashablePassword and Bcrypt, so a password that cannot be stored cannot match either.
 * FillUser and FillToken copy the fields that several records share, and each Fill variant adds
 * what its own record needs. LoadEdit and LoadProfileEdit go the other way: they change the row in
 * memory only, and writing it to the database is left to the caller.
 */
#include "internal/store/entity/user.h"

#include <crypt.h>

#include <memory>

#include "internal/service/serviceerror/identity.h"
#include "internal/tool/tool.h"

namespace quarvel::entity {
namespace {

// The exponent of the work factor: 10 means 2^10 = 1024 rounds, and each step up doubles the time.
// The cost is written into each hash, so a new value here affects new hashes only and stored ones
// still verify.
constexpr int kBcryptCost = 10;

bool HashablePassword(std::string_view password) {
  // The size counts bytes, not characters: 25 characters of three UTF-8 bytes make 75 and are
  // refused. crypt_r reads a C string, so without the NUL test "abc", NUL, "x" would hash the same
  // as "abc".
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// crypt_r of a password with a bcrypt setting or hash; nullopt when bcrypt refuses.
std::optional<std::string> Bcrypt(std::string_view password, const std::string& setting) {
  // A string_view need not end in NUL, which crypt_r relies on.
  const std::string pw(password);
  auto data = std::make_unique<crypt_data>();  // about 32 KiB: not on the stack
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  // libxcrypt may report failure with a text starting with '*' instead of null; unchecked, that
  // text would be stored as if it were a hash.
  if (out == nullptr || out[0] == '*' || out[0] == '\0') return std::nullopt;
  // The result points into data, so it is copied before data is freed.
  return std::string(out);
}

}  // namespace

std::string HashPassword(std::string_view password) {
  if (!HashablePassword(password)) throw Error(ErrPasswordTooLong);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source makes libxcrypt draw the salt from the operating system.
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr)
    throw Error("Unable to hash the password");
  const auto hash = Bcrypt(password, setting);
  if (!hash) throw Error("Unable to hash the password");
  return *hash;
}

bool CheckPassword(std::string_view hashedPassword, std::string_view password) {
  // An overlong password is a plain mismatch here, where HashPassword would throw.
  if (hashedPassword.empty() || !HashablePassword(password)) return false;
  // The stored hash serves as the setting: it carries the prefix, cost and salt, so the right
  // password reproduces the whole text.
  const auto hash = Bcrypt(password, std::string(hashedPassword));
  return hash && tool::ConstantTimeEquals(*hash, hashedPassword);
}

void UserEntity::FillUser(model::User& u, model::AuthProviderType authProviderType, bool authProviderEnabledFg) const {
  u.userId = UserId;
  u.creationTs = CreationTs;
  u.updateTs = UpdateTs;
  u.authProviderId = AuthProviderId;
  u.authProviderType = authProviderType;
  u.enabledFg = EnabledFg;
  // A user enabled under a disabled provider keeps enabledFg true but gets effectiveEnabledFg
  // false.
  u.effectiveEnabledFg = EnabledFg && authProviderEnabledFg;
  u.fullName = FullName;
  u.adminFg = AdminFg;
  // The section is left empty: the external id and picture of the row are not copied.
  if (authProviderType == model::AuthProviderType::Oidc) u.oidcUser = model::OidcUser{};
  if (authProviderType == model::AuthProviderType::Internal) u.internalUser = model::InternalUser{InternalUserName.value_or("")};
  u.lastLoginTs = LastLoginTs;
}

model::User UserEntity::Fill(const AuthProviderEntity& provider) const {
  model::User u;
  FillUser(u, provider.AuthProviderType, provider.EnabledFg);
  return u;
}

model::BackendUser UserEntity::FillBackendUser(const AuthProviderEntity& provider) const {
  model::BackendUser u;
  FillUser(u, provider.AuthProviderType, provider.EnabledFg);
  u.demoFg = DemoFg;
  return u;
}

void UserEntity::LoadEdit(const model::UserEdit* edit, model::AuthProviderType authProviderType) {
  if (edit == nullptr) return;
  if (authProviderType == model::AuthProviderType::Internal) {
    const auto& internal = edit->internalUser;
    // Hashed first: a refused password leaves the whole row as it was.
    std::optional<std::string> hash;
    if (internal && internal->password && !internal->password->empty()) hash = HashPassword(*internal->password);
    FullName = edit->fullName;
    // An edit without the internal section still sets the full name, but keeps the login name and
    // hash.
    if (internal) InternalUserName = internal->name;
    // Empty when no password was sent, so the stored hash survives an edit of the other fields.
    if (hash) InternalHashedPassword = std::move(hash);
  }
  EnabledFg = edit->enabledFg;
  AdminFg = edit->adminFg;
}

void UserEntity::LoadProfileEdit(const model::ProfileEdit* edit, model::AuthProviderType authProviderType) {
  if (edit == nullptr || authProviderType != model::AuthProviderType::Internal) return;
  // HashPassword throws before the assignment, so a refused password keeps the old hash.
  if (edit->password && !edit->password->empty()) InternalHashedPassword = HashPassword(*edit->password);
}

model::UserReport UserReportEntity::Fill() const {
  model::UserReport r;
  r.userId = UserId;
  r.creationTs = CreationTs;
  r.updateTs = UpdateTs;
  r.enabledFg = EnabledFg;
  // The same rule as in FillUser, with the provider's flag read from this row's own column.
  r.effectiveEnabledFg = EnabledFg && AuthProviderEnabledFg;
  r.fullName = FullName;
  r.adminFg = AdminFg;
  // The qualified name is the enum, the bare one this row's field. A picture stored for another
  // provider type is not reported.
  if (AuthProviderType == model::AuthProviderType::Oidc) r.pictureUrl = OidcUserPictureUrl;
  r.authProviderId = AuthProviderId;
  r.authProviderName = AuthProviderName;
  r.teamCount = TeamCount;
  r.managedBy = ManagedBy;
  return r;
}

model::ScimUser ScimUserEntity::FillScimUser() const {
  model::ScimUser u;
  FillUser(u, AuthProviderType, AuthProviderEnabledFg);
  u.userName = ScimUserName.value_or("");
  u.externalUserId = OidcUserExternalUserId.value_or("");
  return u;
}

void PersonalAccessTokenReportEntity::FillToken(model::PersonalAccessToken& t) const {
  t.personalAccessTokenId = PersonalAccessTokenId;
  t.creationTs = CreationTs;
  t.userId = UserId;
  t.name = Name;
  t.expirationTs = ExpirationTs;
}

model::PersonalAccessTokenReport PersonalAccessTokenReportEntity::Fill() const {
  model::PersonalAccessTokenReport t;
  FillToken(t);
  return t;
}

// Hides the base Fill to return the plain token record; the hash stays behind in the row.
model::PersonalAccessToken PersonalAccessTokenEntity::Fill() const {
  model::PersonalAccessToken t;
  FillToken(t);
  return t;
}

model::PersonalAccessTokenCreated PersonalAccessTokenEntity::FillCreated(const std::string& tokenValue) const {
  model::PersonalAccessTokenCreated t;
  FillToken(t);
  // The value must come from the caller, since the row keeps only its digest.
  t.personalAccessTokenValue = tokenValue;
  return t;
}

model::ProfileReport ProfileReportEntity::Fill() const {
  model::ProfileReport p;
  p.userId = UserId;
  p.fullName = FullName;
  p.adminFg = AdminFg;
  if (AuthProviderType == model::AuthProviderType::Oidc) p.pictureUrl = OidcUserPictureUrl;
  p.managerOfAtLeastOneProject = ManagerOfAtLeastOneProject;
  p.authProviderId = AuthProviderId;
  p.authProviderName = AuthProviderName;
  p.authProviderType = AuthProviderType;
  return p;
}

}  // namespace quarvel::entity
