#pragma once
// Row records of `team` and `team_user`: local teams (provider "internal") and teams provisioned
// over SCIM by their provider, and their members.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/auth_provider.h"

namespace quarvel::entity {

struct TeamEntity {
  model::TeamId TeamId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::string Name;
  std::string Description;
  std::optional<model::ExternalTeamId> ExternalTeamId;
  model::AuthProviderId AuthProviderId;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("team_id", e.TeamId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("name", e.Name);
    v("description", e.Description);
    v("external_team_id", e.ExternalTeamId);
    v("auth_provider_id", e.AuthProviderId);
  }

  // Provisioned by a provider other than "internal": the API may not change it or its members.
  bool ExternallyManaged() const { return AuthProviderId != kInternalAuthProviderId; }
  model::Team Fill() const;
  model::ScimTeam FillScimTeam() const;
  // Name and description; a null edit changes nothing.
  void LoadEdit(const model::TeamEdit* edit);

 private:
  void FillTeam(model::Team& t) const;
};

struct TeamReportEntity {
  model::TeamId TeamId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::string Name;
  std::string Description;
  std::int64_t UserCount = 0;
  model::AuthProviderId AuthProviderId;
  std::string AuthProviderName;
  model::AuthProviderType AuthProviderType;
  model::ManagedBy ManagedBy;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("team_id", e.TeamId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("name", e.Name);
    v("description", e.Description);
    v("user_count", e.UserCount);
    v("auth_provider_id", e.AuthProviderId);
    v("auth_provider_name", e.AuthProviderName);
    v("auth_provider_type", e.AuthProviderType);
    v("managed_by", e.ManagedBy);
  }

  model::TeamReport Fill() const;
};

struct TeamUserEntity {
  model::TeamId TeamId;
  model::UserId UserId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("team_id", e.TeamId);
    v("user_id", e.UserId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
  }

  model::TeamUser Fill() const;
  // Team and user; the caller sets the times. A null record changes nothing.
  void LoadNew(const model::TeamUserNew* record);
};

struct TeamUserReportEntity {
  model::TeamId TeamId;
  std::string TeamName;
  model::ManagedBy TeamManagedBy;
  model::UserId UserId;
  std::string UserFullName;
  std::string UserAuthProviderName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("team_id", e.TeamId);
    v("team_name", e.TeamName);
    v("team_managed_by", e.TeamManagedBy);
    v("user_id", e.UserId);
    v("user_full_name", e.UserFullName);
    v("user_auth_provider_name", e.UserAuthProviderName);
  }

  model::TeamUserReport Fill() const;
};

}  // namespace quarvel::entity
