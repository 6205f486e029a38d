/*
 * Builds the SQL for users, login tokens, personal access tokens and profiles, and runs it with
 * named parameters. Most functions hand a lambda to the store's Read or Write together with the
 * caller's transaction pointer, so several calls can share one transaction. Lists and their counts
 * take their conditions from one helper, and user inserts and updates share one writer that
 * translates key conflicts. Login tokens arrive in clear and are digested here before they are
 * stored or looked up, whereas personal access tokens must already arrive as digests.
 */
#include "internal/store/user.h"

#include <openssl/evp.h>

#include <chrono>

#include "internal/service/serviceerror/identity.h"
#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

// An explicit time wins over the clock, even when it is zero, so expiry can be evaluated at a
// chosen instant.
std::int64_t Now(std::optional<std::int64_t> now) {
  if (now) return *now;
  return tool::NowNs();
}

// The user columns of the user list (scim_user_name is not selected there).
const std::string& UserListColumns() {
  static const std::string columns = "u.user_id, u.creation_ts, u.update_ts, u.auth_provider_id, u.enabled_fg, u.full_name, u.admin_fg, u.internal_user_name, "
                                     "u.internal_user_hashed_password, u.oidc_user_external_user_id, u.oidc_user_picture_url, u.last_login_ts, u.demo_fg";
  return columns;
}

// Joins and conditions shared by the user list and its count.
std::string UserConditions(const model::UserFilter& f, Params& params) {
  // Fills params while it builds the text, so each placeholder is bound exactly when its condition
  // is present. Apart from the joins it adds itself, it refers only to alias u, which lets the
  // count use it without joining auth_provider.
  std::string joins;
  std::string where = "WHERE u.user_id != '' ";
  if (f.excludedProjectId) {
    params.Set("excluded_project_id", *f.excludedProjectId);
    // The project id belongs in the ON clause: a user outside the project then gets a row of
    // nulls, which the IS NULL test keeps. Members get a match and are dropped. Moving the id
    // comparison to WHERE would discard the very users wanted.
    joins += "LEFT JOIN project_user pue ON pue.user_id = u.user_id AND pue.project_id = :excluded_project_id ";
    where += "AND pue.project_id IS NULL ";
  }
  if (f.excludedTeamId) {
    params.Set("excluded_team_id", *f.excludedTeamId);
    // The same exclusion for a team: only users without a matching membership row remain.
    joins += "LEFT JOIN team_user tue ON tue.user_id = u.user_id AND tue.team_id = :excluded_team_id ";
    where += "AND tue.team_id IS NULL ";
  }
  if (f.userId) {
    params.Set("user_id", *f.userId);
    where += "AND u.user_id = :user_id ";
  }
  // Tests whether the filter is present, not its value, so a filter of false still selects the
  // disabled users. The admin filter works the same way.
  if (f.enabledFg) {
    params.Set("enabled_fg", *f.enabledFg);
    where += "AND u.enabled_fg = :enabled_fg ";
  }
  if (f.adminFg) {
    params.Set("admin_fg", *f.adminFg);
    where += "AND u.admin_fg = :admin_fg ";
  }
  if (f.authProviderId) {
    params.Set("auth_provider_id", *f.authProviderId);
    where += "AND u.auth_provider_id = :auth_provider_id ";
  }
  if (f.internalUserName) {
    params.Set("internal_user_name", *f.internalUserName);
    where += "AND u.internal_user_name = :internal_user_name ";
  }
  // Joins must come before WHERE in the statement, which is why the two parts are collected
  // separately.
  return joins + where;
}

// The table name is quoted here and in the other statements because user is a reserved word in
// SQL.
const std::string& UserSelect() {
  static const std::string select = "SELECT " + ColumnList<entity::UserEntity>("u") + " FROM \"user\" u ";
  return select;
}

// Here rest is the complete WHERE clause over alias u. It is joined to the statement as text, so
// values belong in params.
entity::UserEntity GetUser(Store& s, const tool::Context& ctx, Tx* tx, const std::string& rest, const Params& params) {
  const std::string sql = UserSelect() + rest;
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::UserEntity>(t, sql, params, ctx); });
}

// True when another user than e holds the key that the condition names (":name" and ":user_id" bound).
bool KeyHeldByAnother(Tx& t, const std::string& condition, const entity::UserEntity& e) {
  // Binds the fields of e, from which the condition picks its key. The user's own row is left out,
  // so keeping one's name in an update is no conflict. A null key matches nothing, since an SQL
  // comparison with null is never true.
  Params params = EntityParams(e);
  return NamedCount(t, "SELECT count(*) FROM \"user\" WHERE user_id <> :user_id AND " + condition, params,
                    "Unable to count users") > 0;
}

// Writes a user row, turning a refusal of the two unique indexes into their errors. The write runs
// under a savepoint, so that after a unique violation the transaction can still find which key
// another user holds.
void WriteUser(Store& s, Tx* tx, const std::string& sql, const entity::UserEntity& e) {
  s.Write(tx, [&](Tx& t) {
    t.Exec("SAVEPOINT write_user");
    try {
      ExecEntity(t, sql, e);
    } catch (const SqlError& error) {
      // Only unique violations are translated; any other SQL error reaches the caller unchanged.
      if (error.Class() != SqlErrorClass::UniqueViolation) throw;
      const std::exception_ptr cause = std::current_exception();
      // Must come before the counts below: PostgreSQL refuses further statements in a transaction
      // after an error until it is rolled back to a savepoint. Earlier work of the caller in the
      // same transaction is kept.
      t.Exec("ROLLBACK TO SAVEPOINT write_user");
      // The login name is checked first and only for local accounts, so a row that conflicts on
      // both keys reports the name. The original SQL error travels along as the cause.
      if (e.AuthProviderId == "internal" && !e.UserId.empty() &&
          KeyHeldByAnother(t, "auth_provider_id = 'internal' AND user_id <> '' AND internal_user_name = :internal_user_name", e))
        throw Error(serviceerror::ErrAnotherInternalUserSameName, cause);
      if (KeyHeldByAnother(t, "auth_provider_id = :auth_provider_id AND oidc_user_external_user_id = :oidc_user_external_user_id", e))
        throw Error(serviceerror::ErrUserExternalIdTaken, cause);
      // Neither key is held by another user, so the conflict lies elsewhere and the original error
      // is passed on.
      throw;
    }
    // Dropping the savepoint on success keeps them from piling up when one transaction writes many
    // users.
    t.Exec("RELEASE SAVEPOINT write_user");
  });
}

std::string TokenConditions(const model::PersonalAccessTokenFilter& f, const std::optional<model::UserId>& restrictedUserId,
                            Params& params) {
  // The condition that is true for every row lets each later one start with AND. The restriction
  // and the filter are combined: restricted to u1 with a filter for u2, the result is empty, not
  // the tokens of u2.
  std::string where = "WHERE 1>0 ";
  if (restrictedUserId) {
    params.Set("restricted_user_id", *restrictedUserId);
    where += "AND a.user_id = :restricted_user_id ";
  }
  if (f.userId) {
    params.Set("user_id", *f.userId);
    where += "AND a.user_id = :user_id ";
  }
  return where;
}

// A token's owner: the user columns and the token's expiry, from the query's joins and condition.
entity::TokenOwnerEntity GetTokenOwner(Store& s, Tx* tx, std::string_view expiry, std::string_view rest, const Params& params) {
  // The expiry and rest parts become SQL text and are not bound, so they must be fixed fragments
  // from the callers below, with values going through params.
  static const std::string columns = "SELECT " + ColumnList<entity::UserEntity>("u") + ", ";
  const std::string sql = columns + std::string(expiry) + " AS token_expiry_ts FROM \"user\" u " + std::string(rest);
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::TokenOwnerEntity>(t, sql, params); });
}

}  // namespace

std::string TokenDigest(std::string_view token) {
  // Fetched once: EVP_sha512() would look the implementation up again in every digest, under a
  // lock that every request thread shares. Kept for the life of the process.
  static EVP_MD* const kSha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // If the fetch failed, the static stays null for the life of the process and every call throws.
  // EVP_Digest reports success as 1 and sets size to the bytes written: 64 for SHA-512, hence 128
  // hexadecimal characters.
  if (kSha512 == nullptr || EVP_Digest(token.data(), token.size(), digest, &size, kSha512, nullptr) != 1)
    throw Error("Unable to compute a digest");
  return tool::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Takes the token in clear and digests it first, so the second argument must be in the form
// TokenDigest returns.
bool TokenMatchesDigest(std::string_view token, std::string_view storedDigest) {
  return tool::ConstantTimeEquals(TokenDigest(token), storedDigest);
}

std::vector<entity::UserReportEntity> ReadUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::UserFilter& filter) {
  // Filter and paging values are bound while the statement is concatenated. Names connect them to
  // their placeholders, so the order in which the pieces are evaluated does not matter. The null
  // scim_user_name stands in for the column the list leaves out, and a provider whose SCIM flag is
  // null counts as INTERNAL. The user id as second sort key gives users with equal names a fixed
  // order, so pages do not overlap or skip.
  Params params;
  const std::string sql =
      "SELECT " + UserListColumns() +
      ", cast(null as text) AS scim_user_name, ap.name AS auth_provider_name, ap.auth_provider_type, "
      "ap.enabled_fg AS auth_provider_enabled_fg, "
      "CASE WHEN ap.scim_enabled_fg IS TRUE THEN 'SCIM' ELSE 'INTERNAL' END AS managed_by, "
      // Counted per listed user through the index on team_user (user_id): grouping the whole
      // membership table for each read cost more than the rest of the query.
      "(SELECT count(*) FROM team_user tu WHERE tu.user_id = u.user_id) AS team_count "
      "FROM \"user\" u JOIN auth_provider ap ON ap.auth_provider_id = u.auth_provider_id " +
      UserConditions(filter, params) +
      "ORDER BY u.full_name ASC, u.user_id ASC " +
      s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::UserReportEntity>(t, sql, params, ctx); });
}

// Limit and offset are left out, so this is the total over all pages: with 25 matching users and a
// limit of 10 it returns 25.
std::int64_t ReadUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::UserFilter& filter) {
  Params params;
  const std::string sql = "SELECT count(*) FROM \"user\" u " + UserConditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve user count", ctx); });
}

entity::UserEntity ReadUserEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::UserId& id) {
  return GetUser(s, ctx, tx, "WHERE u.user_id != '' AND u.user_id = :user_id", {{"user_id", id}});
}

entity::UserEntity ReadUserEntityFromUserName(Store& s, const tool::Context& ctx, Tx* tx, const std::string& name) {
  // The provider condition matters because the name is looked up among local accounts only.
  return GetUser(s, ctx, tx,
                 "WHERE u.user_id != '' AND u.auth_provider_id = 'internal' AND u.internal_user_name = :internal_user_name",
                 {{"internal_user_name", name}});
}

entity::UserEntity ReadUserEntityFromExternalUserId(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                    const model::ExternalUserId& externalUserId) {
  return GetUser(s, ctx, tx,
                 "WHERE u.user_id != '' AND u.auth_provider_id = :auth_provider_id "
                 "AND u.oidc_user_external_user_id = :external_user_id",
                 {{"auth_provider_id", authProviderId}, {"external_user_id", externalUserId}});
}

entity::TokenOwnerEntity ReadUserEntityFromTokenId(Store& s, Tx* tx, std::string_view token, std::optional<std::int64_t> now) {
  // The end of validity is computed in SQL from the token's creation time; in this query s is the
  // alias of the token table.
  static const std::string expiry = "s.creation_ts + " + std::to_string(kLoginTokenLifetimeNs);
  // The comparison is strict. Counted in hours, a token created at 0 is found at 719, since 0 >
  // -1, but not at 720, since 0 > 0 is false. The returned expiry is 720, the first instant at
  // which it is refused.
  return GetTokenOwner(s, tx, expiry,
                       "JOIN token s ON s.user_id = u.user_id "
                       "WHERE u.user_id != '' AND s.token_id = :token_id AND s.creation_ts > :min_creation_ts",
                       {{"token_id", TokenDigest(token)}, {"min_creation_ts", Now(now) - kLoginTokenLifetimeNs}});
}

// Unlike the login token lookup, this one expects the digest, not the token. A null expiration
// never expires; otherwise a token expiring at 100 is accepted at 99 and refused at 100.
entity::TokenOwnerEntity ReadUserEntityFromPersonalAccessTokenHash(Store& s, Tx* tx, const std::string& digest,
                                                                   std::optional<std::int64_t> now) {
  return GetTokenOwner(s, tx, "pat.expiration_ts",
                       "JOIN personal_access_token pat ON pat.user_id = u.user_id "
                       "WHERE u.user_id != '' AND pat.personal_access_token_hash = :digest "
                       "AND (pat.expiration_ts IS NULL OR pat.expiration_ts > :now)",
                       {{"digest", digest}, {"now", Now(now)}});
}

void CreateUserEntity(Store& s, Tx* tx, const entity::UserEntity& e) {
  static const std::string sql = InsertStatement<entity::UserEntity>("\"user\"");
  WriteUser(s, tx, sql, e);
}

// Overwrites every column listed, last_login_ts included, so e must carry current values for the
// fields that are not meant to change. An unknown user id changes no row and raises no error here.
void UpdateUserEntity(Store& s, Tx* tx, const entity::UserEntity& e) {
  static const std::string sql =
      "UPDATE \"user\" SET enabled_fg = :enabled_fg, full_name = :full_name, internal_user_name = :internal_user_name, "
      "internal_user_hashed_password = :internal_user_hashed_password, admin_fg = :admin_fg, "
      "oidc_user_external_user_id = :oidc_user_external_user_id, scim_user_name = :scim_user_name, "
      "oidc_user_picture_url = :oidc_user_picture_url, last_login_ts = :last_login_ts, update_ts = :update_ts "
      "WHERE user_id = :user_id";
  WriteUser(s, tx, sql, e);
}

void DeleteUserEntity(Store& s, Tx* tx, const model::UserId& id) {
  // The first condition protects the scheduler account even if an empty id is passed. Rows that
  // depend on the user are left to the database schema, as no other statement is issued.
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM \"user\" WHERE user_id != '' AND user_id = :user_id", {{"user_id", id}}); });
}

void UpdateUserLastLoginTs(Store& s, Tx* tx, const model::UserId& id, std::optional<std::int64_t> lastLoginTs) {
  // Leaves update_ts alone, so a login does not count as an edit. An absent time is written as
  // null. No unique key is touched, so WriteUser is not needed.
  s.Write(tx, [&](Tx& t) {
    t.Exec("UPDATE \"user\" SET last_login_ts = :last_login_ts WHERE user_id = :user_id",
           {{"last_login_ts", ToSqlValue(lastLoginTs)}, {"user_id", id}});
  });
}

void CreateTokenEntity(Store& s, Tx* tx, const entity::TokenEntity& e) {
  // Works on a copy, because the caller's entity keeps the clear token, which can no longer be
  // recovered from the stored row.
  entity::TokenEntity stored = e;
  stored.TokenId = TokenDigest(e.TokenId);
  static const std::string sql = InsertStatement<entity::TokenEntity>("token");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, stored); });
}

void DeleteOldTokens(Store& s, std::int64_t retentionTs) {
  // The time is on the same nanosecond scale as creation_ts. A value later than now minus
  // kLoginTokenLifetimeNs would also delete tokens that are still accepted.
  s.WriterSession()->Exec("DELETE FROM token WHERE creation_ts < :retention_ts", {{"retention_ts", retentionTs}});
}

void DeleteOtherTokenEntities(Store& s, Tx* tx, const model::UserId& userId, std::string_view keptToken) {
  // An empty token is not digested. The resulting empty value equals no stored digest, so all the
  // user's tokens go.
  const std::string kept = keptToken.empty() ? std::string() : TokenDigest(keptToken);
  s.Write(tx, [&](Tx& t) {
    t.Exec("DELETE FROM token WHERE user_id = :user_id AND token_id != :kept", {{"user_id", userId}, {"kept", kept}});
  });
}

void ConvertClearTokenIds(Store& s) {
  s.Write(nullptr, [&](Tx& t) {
    // The ids are collected before the first update, so no row changes while the query is still
    // being read. Digests have 128 characters and no longer match the length test, so running this
    // again does not digest them twice. Holders of a converted token stay logged in, because the
    // lookup digests what they present.
    std::vector<std::string> clear;
    t.Query("SELECT token_id FROM token WHERE length(token_id) = 44", {},
            [&](const Row& row) { clear.push_back(row.Text(0)); });
    for (const std::string& token : clear)
      t.Exec("UPDATE token SET token_id = :digest WHERE token_id = :token_id", {{"digest", TokenDigest(token)}, {"token_id", token}});
  });
}

std::vector<entity::PersonalAccessTokenReportEntity> ReadPersonalAccessTokenReportEntities(
    Store& s, const tool::Context& ctx, Tx* tx, const model::PersonalAccessTokenFilter& filter,
    const std::optional<model::UserId>& restrictedUserId) {
  static const std::string select =
      "SELECT " + ColumnList<entity::PersonalAccessTokenReportEntity>("a") + " FROM personal_access_token a ";
  // Newest tokens come first, and the id settles equal creation times so that paging stays stable.
  Params params;
  const std::string sql = select + TokenConditions(filter, restrictedUserId, params) +
                          "ORDER BY a.creation_ts DESC, a.personal_access_token_id DESC " +
                          s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::PersonalAccessTokenReportEntity>(t, sql, params, ctx); });
}

std::int64_t ReadPersonalAccessTokenReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx,
                                                      const model::PersonalAccessTokenFilter& filter,
                                                      const std::optional<model::UserId>& restrictedUserId) {
  Params params;
  // Shares its conditions with the list, including the restriction to one user, so the total never
  // reveals tokens the list would hide.
  const std::string sql = "SELECT count(*) FROM personal_access_token a " + TokenConditions(filter, restrictedUserId, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve personal access token count", ctx); });
}

entity::PersonalAccessTokenEntity ReadPersonalAccessTokenEntity(Store& s, Tx* tx, const model::PersonalAccessTokenId& id) {
  // Looks up by id alone, without regard to the owner; the delete below works the same way. A
  // caller that must confine a user to their own tokens has to compare the owner itself.
  static const std::string sql = "SELECT " + ColumnList<entity::PersonalAccessTokenEntity>("a") +
                                 " FROM personal_access_token a WHERE a.personal_access_token_id = :personal_access_token_id";
  return s.Read(tx, [&](Tx& t) {
    return NamedGet<entity::PersonalAccessTokenEntity>(t, sql, {{"personal_access_token_id", id}});
  });
}

void CreatePersonalAccessTokenEntity(Store& s, Tx* tx, const entity::PersonalAccessTokenEntity& e) {
  static const std::string sql = InsertStatement<entity::PersonalAccessTokenEntity>("personal_access_token");
  // Stores the entity as it is, unlike CreateTokenEntity: the hash field must already hold the
  // digest that ReadUserEntityFromPersonalAccessTokenHash will search for.
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeletePersonalAccessTokenEntity(Store& s, Tx* tx, const model::PersonalAccessTokenId& id) {
  // An id that does not exist deletes nothing and raises no error here.
  s.Write(tx, [&](Tx& t) {
    t.Exec("DELETE FROM personal_access_token WHERE personal_access_token_id = :personal_access_token_id",
           {{"personal_access_token_id", id}});
  });
}

entity::ProfileReportEntity ReadProfileReportEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::UserId& id) {
  // The manager flag is read from the effective roles, so it follows a change of team or
  // membership only after those roles have been refreshed. EXISTS yields one boolean however many
  // projects the user manages, where a join would repeat the row.
  static const std::string sql =
      "SELECT u.user_id, u.full_name, u.admin_fg, u.oidc_user_picture_url, u.auth_provider_id, "
      "ap.name AS auth_provider_name, ap.auth_provider_type, "
      "EXISTS (SELECT 1 FROM project_effective_user peu WHERE peu.user_id = u.user_id AND peu.project_role = 'MANAGER') "
      "AS manager_of_at_least_one_project "
      "FROM \"user\" u JOIN auth_provider ap ON ap.auth_provider_id = u.auth_provider_id "
      "WHERE u.user_id != '' AND u.user_id = :user_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ProfileReportEntity>(t, sql, {{"user_id", id}}, ctx); });
}

}  // namespace quarvel::store
