// The "/Users" resource: provisioned users of the authenticated provider.
#include <string>
#include <utility>

#include "internal/service/scim.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/scimsrv/scim_server.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {
namespace {

// The first word of a full name (trimmed) and the rest after it, trimmed.
std::pair<std::string, std::string> SplitFullName(std::string_view fullName) {
  // Trimming first means a blank found below is never the first character, so the given part is
  // empty only when the whole name is blank. "Ada King Lovelace" gives "Ada" and "King Lovelace";
  // "Ada" alone gives "Ada" and "".
  fullName = tool::TrimSpace(fullName);
  const auto blank = fullName.find(' ');
  if (blank == std::string_view::npos) return {std::string(fullName), ""};
  return {std::string(fullName.substr(0, blank)), std::string(tool::TrimSpace(fullName.substr(blank + 1)))};
}

// Builds the resource for both single answers and list entries, so a user looks the same in each.
// The store side holds one full name: it fills formatted and displayName unchanged, and the given
// and family names are derived from it by splitting.
ScimUserResource UserResource(const ScimServer& server, const model::ScimUser& u) {
  ScimUserResource res;
  res.id = u.userId;
  res.externalId = u.externalUserId;
  res.userName = u.userName;
  ScimName name;
  name.formatted = u.fullName;
  std::tie(name.givenName, name.familyName) = SplitFullName(u.fullName);
  res.name = name;
  res.displayName = u.fullName;
  res.active = u.enabledFg;
  res.meta = ScimMeta{"User", ScimTimestamp(u.creationTs), ScimTimestamp(u.updateTs), server.BaseUrl() + "/Users/" + u.userId};
  return res;
}

void WriteUser(const ScimServer& server, http::ResponseWriter& w, int status, const model::ScimUser& u) {
  const ScimUserResource res = UserResource(server, u);
  // A 201 also names the resource in a header. Dereferencing meta needs no check because
  // UserResource fills it on every call.
  if (status == 201) w.headers.Set("Location", res.meta->location);
  WriteScim(w, status, res);
}

// The failures of the provisioning writes.
void UserError(const ScimServer& server, http::ResponseWriter& w, const std::exception& e) {
  if (Is(e, serviceerror::ErrItemNotFound)) return ScimError(w, 404, "", "Unknown user");
  // Both clashes share one answer; the exception's text tells the client which of the two values
  // is taken.
  if (Is(e, serviceerror::ErrUserExternalIdTaken) || Is(e, serviceerror::ErrUserNameTakenInProvider))
    return ScimError(w, 409, "uniqueness", e.what());
  // Whatever is neither unknown nor a clash is answered as a bad value, with the exception's text
  // going to the client as well as to the debug log.
  server.log.Debug("SCIM user refused", {{"error", e.what()}});
  ScimError(w, 400, "invalidValue", e.what());
}

// The provider's user of the path; none after answering 404 or 500.
std::optional<model::ScimUser> ReadOwnedUser(const ScimServer& server, const http::Request& r, http::ResponseWriter& w) {
  // The lookup takes the provider from the request context along with the id of the path. The
  // failure answer is already in w when none is returned, so a caller must stop there and write
  // nothing more.
  try {
    return service::ReadScimUser(server.service, r.ctx, AuthProviderFromContext(r).authProviderId, std::string(r.Var("id")));
  } catch (const std::exception& e) {
    if (Is(e, serviceerror::ErrItemNotFound)) ScimError(w, 404, "", "Unknown user");
    else InternalFailure(server, w, "Unable to read user");
    return std::nullopt;
  }
}

// The body as a user; none after answering 400.
// displayName; else the name's formatted text, else its given and family names; else the first
// of userName and externalId that is not blank.
std::string ScimDisplayName(const UserBody& b) {
  if (!b.displayName.empty()) return b.displayName;
  if (b.name) {
    if (!b.name->formatted.empty()) return b.name->formatted;
    // Trimming removes the joining blank when one part is missing: "" and "Lovelace" give "
    // Lovelace", then "Lovelace". With both missing the result is empty and the search goes on.
    std::string joined(tool::TrimSpace(b.name->givenName + " " + b.name->familyName));
    if (!joined.empty()) return joined;
  }
  if (!tool::TrimSpace(b.userName).empty()) return b.userName;
  if (!tool::TrimSpace(b.externalId).empty()) return b.externalId;
  return "";
}

// The second value is returned even when it is blank too, so a caller that needs a value must
// still check the result.
std::string FirstNotBlank(const std::string& a, const std::string& b) { return tool::TrimSpace(a).empty() ? b : a; }

void ListUsers(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  // Paging is read before the filter because the empty list below needs it as well.
  const Paging paging = ParsePagination(r);
  const auto terms = ReadFilter(r, w);
  if (!terms) return;
  model::ScimUserFilter f;
  for (const FilterTerm& t : *terms) {
    // Attribute names are compared in lower case. Each recognised term narrows the one filter, so
    // terms on different attributes are passed on together.
    if (t.attribute == "id") f.userId = t.value;
    else if (t.attribute == "username") f.userName = t.value;
    else if (t.attribute == "externalid") f.externalUserId = t.value;
    else return WriteEmptyList(w, paging);
  }
  SetPage(f, paging);
  service::ScimUserPage page;
  try {
    page = service::ReadScimUsers(server.service, r.ctx, AuthProviderFromContext(r).authProviderId, f);
  } catch (const std::exception&) {
    return InternalFailure(server, w, "Unable to list users");
  }
  ScimListResponse<ScimUserResource> list;
  // totalResults is the count reported by the service, while itemsPerPage below counts the entries
  // in this answer. With 45 matches and a page of 20 they are 45 and 20.
  list.totalResults = page.totalCount;
  list.startIndex = paging.startIndex;
  for (const auto& u : page.users) list.resources.push_back(UserResource(server, u));
  list.itemsPerPage = static_cast<std::int64_t>(list.resources.size());
  WriteScim(w, 200, list);
}

void CreateUser(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto body = DecodeBody(r, w, ReadUserBody);
  if (!body) return;
  // Each identifier stands in for the other: a body with only userName "ada" gets external id
  // "ada" too.
  const std::string externalId = FirstNotBlank(body->externalId, body->userName);
  const std::string userName = FirstNotBlank(body->userName, body->externalId);
  // Checking one is enough: externalId is blank here only if both fields of the body were, and
  // then userName is blank as well.
  if (tool::TrimSpace(externalId).empty()) return ScimError(w, 400, "invalidValue", "userName or externalId is required");
  const std::string fullName = ScimDisplayName(*body);
  const bool active = body->active.value_or(true);
  const model::AuthProviderId& providerId = AuthProviderFromContext(r).authProviderId;

  // An existing user of this external id (say, created at an OIDC login) is taken over.
  model::ScimUserFilter byExternalId;
  byExternalId.externalUserId = externalId;
  // One match settles either question, so neither lookup asks for more.
  byExternalId.limit = 1;
  model::ScimUserFilter byName;
  byName.userName = userName;
  byName.limit = 1;
  service::ScimUserPage existing;
  service::ScimUserPage sameName;
  try {
    existing = service::ReadScimUsers(server.service, r.ctx, providerId, byExternalId);
    // The name is looked up only when no user holds the external id. In a takeover sameName stays
    // empty, so the check on it below lets the request through.
    if (existing.users.empty()) sameName = service::ReadScimUsers(server.service, r.ctx, providerId, byName);
  } catch (const std::exception&) {
    return InternalFailure(server, w, "Unable to check existing user");
  }
  // A takeover never reaches a disabled user, so creating the same user again cannot switch the
  // account back on.
  if (!existing.users.empty() && !existing.users.front().enabledFg)
    return ScimError(w, 409, "uniqueness", "A disabled user of this identity provider already has this external id");
  if (!sameName.users.empty()) return ScimError(w, 409, "uniqueness", "User already exists");
  try {
    // The external id is passed only for a new user; a user taken over was found by it, so the
    // update gets an empty one. Both branches answer 201.
    const model::ScimUser user =
        existing.users.empty()
            ? service::CreateScimUser(server.service, providerId, externalId, userName, fullName, active)
            : service::UpdateScimUser(server.service, providerId, existing.users.front().userId, "", userName, fullName, active);
    WriteUser(server, w, 201, user);
  } catch (const Error& e) {
    UserError(server, w, e);
  }
}

void PutUser(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  // The user is read before the body, so an unknown id gives 404 even when the body is malformed.
  const auto stored = ReadOwnedUser(server, r, w);
  if (!stored) return;
  const auto body = DecodeBody(r, w, ReadUserBody);
  if (!body) return;
  try {
    // A body without active keeps the stored state, unlike a creation, where it means enabled.
    // Replacing a disabled user's name therefore does not enable the user.
    WriteUser(server, w, 200,
              service::UpdateScimUser(server.service, stored->authProviderId, stored->userId, body->externalId, body->userName,
                                      ScimDisplayName(*body), body->active.value_or(stored->enabledFg)));
  } catch (const Error& e) {
    UserError(server, w, e);
  }
}

// What the operations of a PATCH set, in order.
struct UserPatch {
  // PatchUser loads active and fullName from the stored user before the first operation, so an
  // untouched field is written back as it was.
  bool active = false;
  std::string fullName;
  // Tells a full name set by an operation from the stored one loaded beforehand; FinalFullName
  // depends on the difference.
  bool fullNameSet = false;
  std::string givenName;
  std::string familyName;
  bool namePartSet = false;
  // These two start empty and stay so unless an operation sets them; the stored values are not
  // loaded here.
  std::string userName;
  std::string externalId;

  // Expects an attribute already normalised, since names are compared in lower case. A value of
  // the wrong kind is ignored and leaves the earlier state, so one odd operation does not fail the
  // request.
  void Apply(const std::string& attribute, const std::optional<model::JsonIn>& value) {
    if (attribute == "active") {
      if (const auto b = ScimBoolValue(value)) active = *b;
      return;
    }
    if (attribute == "name") {
      if (!value || value->Kind() != model::JsonKind::Object) return;
      ScimName name;
      // The object is read whole before anything is set: if one part has the wrong type, none of
      // them is applied.
      try {
        name = ReadName(*value);
      } catch (const Error&) {
        return;
      }
      SetFullName(name.formatted);
      SetPart(givenName, name.givenName);
      SetPart(familyName, name.familyName);
      return;
    }
    const std::string text = ScimString(value);
    // Empty text never clears a field; the setters below keep the same rule for the parts of a
    // name object.
    if (text.empty()) return;
    if (attribute == "username") userName = text;
    else if (attribute == "externalid") externalId = text;
    else if (attribute == "displayname" || attribute == "name.formatted") SetFullName(text);
    else if (attribute == "name.givenname") SetPart(givenName, text);
    else if (attribute == "name.familyname") SetPart(familyName, text);
  }

  void SetFullName(const std::string& text) {
    if (text.empty()) return;
    fullName = text;
    fullNameSet = true;
  }
  void SetPart(std::string& part, const std::string& text) {
    if (text.empty()) return;
    part = text;
    namePartSet = true;
  }

  // The full name to store once every operation is applied.
  std::string FinalFullName(const std::string& stored) const {
    // A full name set by an operation wins over name parts, whichever came first. Otherwise the
    // missing part comes from the stored name: with "Ada King" stored and only the family name set
    // to "Lovelace", the result is "Ada Lovelace".
    if (!namePartSet || fullNameSet) return fullName;
    const auto [storedGiven, storedFamily] = SplitFullName(stored);
    return std::string(tool::TrimSpace((givenName.empty() ? storedGiven : givenName) + " " +
                                       (familyName.empty() ? storedFamily : familyName)));
  }
};

void PatchUser(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  const auto stored = ReadOwnedUser(server, r, w);
  if (!stored) return;
  const auto request = DecodePatch(r, w);
  if (!request) return;
  UserPatch patch;
  patch.active = stored->enabledFg;
  patch.fullName = stored->fullName;
  for (const PatchOperation& op : request->operations) {
    // Operations other than add and replace are passed over without an error, and those two are
    // treated alike.
    if (!http::EqualsIgnoreCase(op.op, "add") && !http::EqualsIgnoreCase(op.op, "replace")) continue;
    const std::string_view path = tool::TrimSpace(op.path);
    if (!path.empty()) {
      patch.Apply(NormalizeScimAttr(path), op.value);
    } else if (op.value && op.value->Kind() == model::JsonKind::Object) {
      // Without a path the value is an object of attributes, each applied as if it had its own
      // operation: {"active": false, "userName": "ada"} sets two fields.
      for (const auto& [key, value] : op.value->Members()) patch.Apply(NormalizeScimAttr(key), value);
    }
  }
  // A single update follows the loop, so the operations are stored together, with later ones
  // overriding earlier ones on the same field.
  try {
    WriteUser(server, w, 200,
              service::UpdateScimUser(server.service, stored->authProviderId, stored->userId, patch.externalId, patch.userName,
                                      patch.FinalFullName(stored->fullName), patch.active));
  } catch (const Error& e) {
    UserError(server, w, e);
  }
}

void DeleteUser(const ScimServer& server, http::Request& r, http::ResponseWriter& w) {
  // Reading first gives an unknown id its 404; a failure of the deletion itself is answered as an
  // internal one.
  const auto stored = ReadOwnedUser(server, r, w);
  if (!stored) return;
  try {
    service::DeleteScimUser(server.service, stored->authProviderId, stored->userId);
  } catch (const std::exception&) {
    return InternalFailure(server, w, "Unable to delete user");
  }
  WriteScimStatus(w, 204);
}

}  // namespace

void RegisterUserRoutes(http::Router& router, const ScimServer& server) {
  AddRoute(router, server, "GET", "/Users", ListUsers);
  AddRoute(router, server, "POST", "/Users", CreateUser);
  AddRoute(router, server, "GET", "/Users/{id}", [](const ScimServer& s, http::Request& r, http::ResponseWriter& w) {
    // No else is needed: when no user comes back, the 404 or 500 is already written.
    if (const auto user = ReadOwnedUser(s, r, w)) WriteUser(s, w, 200, *user);
  });
  AddRoute(router, server, "PUT", "/Users/{id}", PutUser);
  AddRoute(router, server, "PATCH", "/Users/{id}", PatchUser);
  AddRoute(router, server, "DELETE", "/Users/{id}", DeleteUser);
}

}  // namespace quarvel::scimsrv
