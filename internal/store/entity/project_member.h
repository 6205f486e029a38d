#pragma once
// Row records of `project_user` (a user's direct role in a project), `project_team` (a team's
// role) and `project_effective_user` (the strongest role that applies to a user), and of the
// member and team lists.
#include <cstdint>
#include <string>

#include "apiV1/modelV1/projects.h"

namespace quarvel::entity {

struct ProjectUserEntity {
  model::ProjectId ProjectId;
  model::UserId UserId;
  model::ProjectRole ProjectRole;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("user_id", e.UserId);
    v("project_role", e.ProjectRole);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
  }

  model::ProjectUser Fill() const;
  // Role, project and user; the caller sets both times. A null record changes nothing.
  void LoadNew(const model::ProjectUserNew* record);
  // The role only; a null record changes nothing.
  void LoadEdit(const model::ProjectUserEdit* record);
};

struct ProjectTeamEntity {
  model::ProjectId ProjectId;
  model::TeamId TeamId;
  model::ProjectRole ProjectRole;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("team_id", e.TeamId);
    v("project_role", e.ProjectRole);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
  }

  model::ProjectTeam Fill() const;
  void LoadNew(const model::ProjectTeamNew* record);
  void LoadEdit(const model::ProjectTeamEdit* record);
};

struct ProjectEffectiveUserEntity {
  model::ProjectId ProjectId;
  model::UserId UserId;
  model::ProjectRole ProjectRole;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("user_id", e.UserId);
    v("project_role", e.ProjectRole);
  }
};

struct ProjectUserReportEntity {
  model::ProjectId ProjectId;
  std::string ProjectName;
  model::ProjectRole ProjectRole;
  model::UserId UserId;
  std::string UserFullName;
  std::string UserAuthProviderName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("project_name", e.ProjectName);
    v("project_role", e.ProjectRole);
    v("user_id", e.UserId);
    v("user_full_name", e.UserFullName);
    v("user_auth_provider_name", e.UserAuthProviderName);
  }

  model::ProjectUserReport Fill() const;
};

struct ProjectTeamReportEntity {
  model::ProjectId ProjectId;
  std::string ProjectName;
  model::ProjectRole ProjectRole;
  model::TeamId TeamId;
  std::string TeamName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("project_name", e.ProjectName);
    v("project_role", e.ProjectRole);
    v("team_id", e.TeamId);
    v("team_name", e.TeamName);
  }

  model::ProjectTeamReport Fill() const;
};

}  // namespace quarvel::entity
