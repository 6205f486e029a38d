// The "/Groups" resource: teams provisioned by the authenticated provider, and their members.
// A request that makes several service calls is not atomic: each call commits on its own. A
// member that cannot be added or removed (unknown, of another provider, already there) is
// skipped and logged at DEBUG; it never fails the request.
#include <set>
#include <string>
#include <utility>

#include "internal/service/scim.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/team.h"
#include "internal/srv/scimsrv/scim_server.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {
namespace {

// What is neither a missing group nor a taken name or external id counts as bad input and gives
// 400 with the error's own text. The callers catch Error alone, so other exceptions travel up to
// Guard, which answers 500.
void GroupError(http::ResponseWriter& w, const std::exception& e) {
  if (Is(e, serviceerror::ErrItemNotFound)) return ScimError(w, 404, "", "Unknown group");
  if (Is(e, serviceerror::ErrTeamNameAlreadyExists) || Is(e, serviceerror::ErrTeamExternalIdTaken))
    return ScimError(w, 409, "uniqueness", e.what());
  ScimError(w, 400, "invalidValue", e.what());
}

// The members of a team, by full name.
std::vector<model::TeamUserReport> LoadTeamMembers(const ScimServer& server, const tool::Context& ctx,
                                                   const model::TeamId& teamId) {
  model::TeamUserFilter f;
  f.teamId = teamId;
  return service::ReadTeamUserReportBundle(server.service, ctx, f).items;
}

// "excludedAttributes" names members, or "attributes" is not blank and does not.
bool MembersExcluded(const http::Request& r) {
  // Entries go through NormalizeScimAttr, so " Members" and a name qualified with its schema both
  // match "members". The copy in list stays alive while rest points into it.
  const auto names = [&](std::string_view param) {
    std::set<std::string> out;
    const std::string list = r.Query(param).value_or("");
    std::string_view rest = list;
    // The entries of a comma-separated list.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      out.insert(NormalizeScimAttr(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
  };
  if (names("excludedAttributes").contains("members")) return true;
  return !tool::TrimSpace(r.Query("attributes").value_or("")).empty() && !names("attributes").contains("members");
}

// Without a value, members stays unset in the resource, while an empty vector gives an empty list;
// a group whose members were not loaded thus differs from one that has none.
ScimGroupResource GroupResource(const ScimServer& server, const model::ScimTeam& t,
                                const std::optional<std::vector<model::TeamUserReport>>& members) {
  const std::string base = server.BaseUrl();
  ScimGroupResource res;
  res.id = t.teamId;
  res.externalId = t.externalTeamId;
  res.displayName = t.name;
  if (members) {
    res.members.emplace();
    for (const auto& m : *members) res.members->push_back({m.userId, base + "/Users/" + m.userId, m.userFullName});
  }
  res.meta = ScimMeta{"Group", ScimTimestamp(t.creationTs), ScimTimestamp(t.updateTs), base + "/Groups/" + t.teamId};
  return res;
}

// Loads the members (unless excluded) and answers the group; 500 when they cannot be read.
void WriteGroup(const ScimServer& server, const http::Request& r, http::ResponseWriter& w, int status, const model::ScimTeam& t) {
  std::optional<std::vector<model::TeamUserReport>> members;
  // A 201 answer carries the members whatever the query says.
  if (status == 201 || !MembersExcluded(r)) {
    try {
      members = LoadTeamMembers(server, r.ctx, t.teamId);
    } catch (const std::exception&) {
      return InternalFailure(server, w, "Unable to load group members");
    }
  }
  const ScimGroupResource res = GroupResource(server, t, members);
  // Set only after the members are loaded, so the 500 above does not go out with a Location.
  if (status == 201) w.headers.Set("Location", res.meta->location);
  WriteScim(w, status, res);
}

// None means the error answer is already written and the caller must just return. The lookup takes
// the provider id of the token together with the id in the path, so the path alone does not decide
// which group is found.
std::optional<model::ScimTeam> ReadOwnedTeam(const ScimServer& server, const http::Request& r, http::ResponseWriter& w) {
  try {
    return service::ReadScimTeam(server.service, r.ctx, AuthProviderFromContext(r).authProviderId, std::string(r.Var("id")));
  } catch (const std::exception& e) {
    if (Is(e, serviceerror::ErrItemNotFound)) ScimError(w, 404, "", "Unknown group");
    else InternalFailure(server, w, "Unable to read group");
    return std::nullopt;
  }
}

// Swallows service errors, so one bad id does not stop the loop that the callers run over their
// members. Blank ids are dropped without a log entry.
void AddTeamMember(const ScimServer& server, const model::ScimTeam& t, const std::string& userId) {
  if (tool::TrimSpace(userId).empty()) return;
  try {
    service::CreateScimTeamUser(server.service, t.authProviderId, model::TeamUserNew{t.teamId, userId});
  } catch (const std::exception& e) {
    server.log.Debug("Unable to add SCIM group member", {{"teamId", t.teamId}, {"userId", userId}, {"error", e.what()}});
  }
}

void RemoveTeamMember(const ScimServer& server, const model::ScimTeam& t, const std::string& userId) {
  if (tool::TrimSpace(userId).empty()) return;
  try {
    service::DeleteScimTeamUser(server.service, t.authProviderId, t.teamId, userId);
  } catch (const std::exception& e) {
    server.log.Debug("Unable to remove SCIM group member", {{"teamId", t.teamId}, {"userId", userId}, {"error", e.what()}});
  }
}

// Removes every current member; nothing when they cannot be listed.
void RemoveAllMembers(const ScimServer& server, const tool::Context& ctx, const model::ScimTeam& t) {
  std::vector<model::TeamUserReport> current;
  try {
    current = LoadTeamMembers(server, ctx, t.teamId);
  } catch (const std::exception& e) {
    server.log.Debug("Unable to list SCIM group members", {{"teamId", t.teamId}, {"error", e.what()}});
    return;
  }
  for (const auto& m : current) RemoveTeamMember(server, t, m.userId);
}

// Nothing is written until all groups of the page are built, so a failure while loading one
// group's members can still answer 500 instead of a partial list.
void ListGroups(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const Paging paging = ParsePagination(r);
  const auto terms = ReadFilter(r, w);
  if (!terms) return;
  model::ScimTeamFilter f;
  for (const FilterTerm& t : *terms) {
    // Attributes arrive in lower case from the parser, hence "displayname". One that is not among
    // these three yields an empty list, not an error.
    if (t.attribute == "id") f.teamId = t.value;
    else if (t.attribute == "displayname") f.name = t.value;
    else if (t.attribute == "externalid") f.externalTeamId = t.value;
    else return WriteEmptyList(w, paging);
  }
  SetPage(f, paging);
  service::ScimTeamPage page;
  try {
    page = service::ReadScimTeams(server.service, r.ctx, AuthProviderFromContext(r).authProviderId, f);
  } catch (const std::exception&) {
    return InternalFailure(server, w, "Unable to list groups");
  }
  const bool withMembers = !MembersExcluded(r);
  ScimListResponse<ScimGroupResource> list;
  list.totalResults = page.totalCount;
  list.startIndex = paging.startIndex;
  for (const auto& t : page.teams) {
    std::optional<std::vector<model::TeamUserReport>> members;
    if (withMembers) {
      try {
        members = LoadTeamMembers(server, r.ctx, t.teamId);
      } catch (const std::exception&) {
        return InternalFailure(server, w, "Unable to load group members");
      }
    }
    list.resources.push_back(GroupResource(server, t, members));
  }
  list.itemsPerPage = static_cast<std::int64_t>(list.resources.size());
  WriteScim(w, 200, list);
}

// The checks come before the insert: a body that does not decode or has a blank displayName ends
// the request with nothing stored. Members are added only once the team exists, since they need
// its id.
void CreateGroup(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto body = DecodeBody(r, w, ReadGroupBody);
  if (!body) return;
  if (tool::TrimSpace(body->displayName).empty()) return ScimError(w, 400, "invalidValue", "displayName is required");
  const model::AuthProviderId& providerId = AuthProviderFromContext(r).authProviderId;
  if (!body->externalId.empty()) {
    model::ScimTeamFilter f;
    f.externalTeamId = body->externalId;
    // One hit is enough to prove that the external id is in use.
    f.limit = 1;
    try {
      if (!service::ReadScimTeams(server.service, r.ctx, providerId, f).teams.empty())
        return ScimError(w, 409, "uniqueness", "Group already exists");
    } catch (const std::exception&) {
      return InternalFailure(server, w, "Unable to check existing group");
    }
  }
  model::ScimTeam team;
  try {
    // A group created after the check above is not seen by it; if the service then reports the
    // name or external id as taken, GroupError still gives 409.
    team = service::CreateScimTeam(server.service, providerId, body->displayName, body->externalId);
  } catch (const Error& e) {
    return GroupError(w, e);
  }
  if (body->members)
    for (const ScimMember& m : *body->members) AddTeamMember(server, team, m.value);
  // WriteGroup reads the members back, so the answer lists what was stored, without the ids that
  // AddTeamMember skipped.
  WriteGroup(server, r, w, 201, team);
}

// The group is looked up before the body is decoded, so an unknown id gives 404 even with a bad
// body. Unset members leave the membership alone, while an empty list removes everyone.
void PutGroup(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto stored = ReadOwnedTeam(server, r, w);
  if (!stored) return;
  const auto body = DecodeBody(r, w, ReadGroupBody);
  if (!body) return;
  model::ScimTeam team;
  try {
    team = service::UpdateScimTeam(server.service, stored->authProviderId, stored->teamId, body->displayName, body->externalId);
  } catch (const Error& e) {
    return GroupError(w, e);
  }
  if (body->members) {
    std::set<std::string> wanted;
    for (const ScimMember& m : *body->members) wanted.insert(m.value);
    std::vector<model::TeamUserReport> current;
    try {
      current = LoadTeamMembers(server, r.ctx, team.teamId);
    } catch (const std::exception&) {
      return InternalFailure(server, w, "Unable to load group members");
    }
    // erase returns 1 for a member that is wanted and already present, which keeps it and takes it
    // off the list; 0 means it must go. What is left in wanted is new: with A and B stored and B
    // and C wanted, A is removed, C is added and B stays untouched.
    for (const auto& m : current)
      if (!wanted.erase(m.userId)) RemoveTeamMember(server, team, m.userId);
    for (const std::string& userId : wanted) AddTeamMember(server, team, userId);
  }
  WriteGroup(server, r, w, 200, team);
}

// Operations run in the order given and take effect one by one, so an error from an update ends
// the request with the earlier ones already stored. An op that is not add, remove or replace is
// passed over, and success answers 204.
void PatchGroup(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto stored = ReadOwnedTeam(server, r, w);
  if (!stored) return;
  const auto patch = DecodePatch(r, w);
  if (!patch) return;
  // Not refreshed after an update; the loop uses only its team id and provider id.
  const model::ScimTeam& team = *stored;
  for (const PatchOperation& op : patch->operations) {
    const std::string_view name = tool::TrimSpace(op.op);
    const bool remove = http::EqualsIgnoreCase(name, "remove");
    const bool replace = http::EqualsIgnoreCase(name, "replace");
    const bool add = http::EqualsIgnoreCase(name, "add");
    const std::string_view path = tool::TrimSpace(op.path);
    const std::string attribute = NormalizeScimAttr(path);
    if (remove) {
      if (path.size() < 7 || !http::EqualsIgnoreCase(path.substr(0, 7), "members")) continue;
      // A selector names its one member in the path, so op.value is not looked at.
      if (const auto selected = ParseMemberSelector(path)) {
        RemoveTeamMember(server, team, *selected);
        continue;
      }
      const auto members = DecodeMembers(op.value);
      // Without listed members the remove means the whole membership.
      if (members.empty()) RemoveAllMembers(server, r.ctx, team);
      for (const ScimMember& m : members) RemoveTeamMember(server, team, m.value);
    } else if ((add || replace) && attribute == "members") {
      // Replace is a clear followed by an add, so a member on both lists is removed and added
      // again, unlike in PutGroup.
      if (replace) RemoveAllMembers(server, r.ctx, team);
      for (const ScimMember& m : DecodeMembers(op.value)) AddTeamMember(server, team, m.value);
    } else if (add || replace) {
      // Both fields are gathered first so that an operation makes a single update call. Without a
      // path, {"displayName":"Ops","externalId":"g1"} sets both; with the path "displayName" the
      // value itself is the name and externalId stays empty.
      std::string displayName;
      std::string externalId;
      const auto take = [&](const std::string& key, const std::optional<model::JsonIn>& value) {
        if (key == "displayname") displayName = ScimString(value);
        else if (key == "externalid") externalId = ScimString(value);
      };
      if (!path.empty()) take(attribute, op.value);
      else if (op.value && op.value->Kind() == model::JsonKind::Object)
        for (const auto& [key, value] : op.value->Members()) take(NormalizeScimAttr(key), value);
      if (displayName.empty() && externalId.empty()) continue;
      try {
        service::UpdateScimTeam(server.service, team.authProviderId, team.teamId, displayName, externalId);
      } catch (const Error& e) {
        return GroupError(w, e);
      }
    }
  }
  WriteScimStatus(w, 204);
}

// The lookup comes first so that a group not found for this provider answers 404; a failure of the
// delete itself is a 500.
void DeleteGroup(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto stored = ReadOwnedTeam(server, r, w);
  if (!stored) return;
  try {
    service::DeleteScimTeam(server.service, stored->authProviderId, stored->teamId);
  } catch (const std::exception&) {
    return InternalFailure(server, w, "Unable to delete group");
  }
  WriteScimStatus(w, 204);
}

}  // namespace

void RegisterGroupRoutes(http::Router& router, const ScimServer& server) {
  AddRoute(router, server, "GET", "/Groups", ListGroups);
  AddRoute(router, server, "POST", "/Groups", CreateGroup);
  AddRoute(router, server, "GET", "/Groups/{id}", [](const ScimServer& s, http::Request& r, http::ResponseWriter& w) {
    if (const auto team = ReadOwnedTeam(s, r, w)) WriteGroup(s, r, w, 200, *team);
  });
  AddRoute(router, server, "PUT", "/Groups/{id}", PutGroup);
  AddRoute(router, server, "PATCH", "/Groups/{id}", PatchGroup);
  AddRoute(router, server, "DELETE", "/Groups/{id}", DeleteGroup);
}

}  // namespace quarvel::scimsrv
