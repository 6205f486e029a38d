#pragma once
// What the SCIM server reads and writes: the JSON records of its answers, the lenient readers of
// incoming bodies (object keys matched without regard to letter case, an exact match preferred;
// unknown keys ignored; "schemas" never checked) and the writers of answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/json.h"
#include "internal/http/response.h"

namespace quarvel::scimsrv {

inline constexpr std::string_view kUserSchema = "urn:ietf:params:scim:schemas:core:2.0:User";
inline constexpr std::string_view kGroupSchema = "urn:ietf:params:scim:schemas:core:2.0:Group";
inline constexpr std::string_view kListSchema = "urn:ietf:params:scim:api:messages:2.0:ListResponse";

struct ScimMeta {
  std::string resourceType;
  std::string created;
  std::string lastModified;
  std::string location;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("resourceType", x.resourceType);
    f("created", x.created, model::OmitEmpty);
    f("lastModified", x.lastModified, model::OmitEmpty);
    f("location", x.location, model::OmitEmpty);
  }
};

struct ScimName {
  std::string formatted;
  std::string givenName;
  std::string familyName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("formatted", x.formatted, model::OmitEmpty);
    f("givenName", x.givenName, model::OmitEmpty);
    f("familyName", x.familyName, model::OmitEmpty);
  }
};

struct ScimUserResource {
  std::vector<std::string> schemas{std::string(kUserSchema)};
  std::string id;
  std::string externalId;
  std::string userName;
  std::optional<ScimName> name;
  std::string displayName;
  std::optional<bool> active;
  std::optional<ScimMeta> meta;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("id", x.id, model::OmitEmpty);
    f("externalId", x.externalId, model::OmitEmpty);
    f("userName", x.userName);
    f("name", x.name, model::Optional);
    f("displayName", x.displayName, model::OmitEmpty);
    f("active", x.active, model::Optional);
    f("meta", x.meta, model::Optional);
  }
};

struct ScimMember {
  std::string value;
  std::string ref;
  std::string display;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("value", x.value);
    f("$ref", x.ref, model::OmitEmpty);
    f("display", x.display, model::OmitEmpty);
  }
};

struct ScimGroupResource {
  std::vector<std::string> schemas{std::string(kGroupSchema)};
  std::string id;
  std::string externalId;
  std::string displayName;
  std::optional<std::vector<ScimMember>> members;
  std::optional<ScimMeta> meta;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("id", x.id, model::OmitEmpty);
    f("externalId", x.externalId, model::OmitEmpty);
    f("displayName", x.displayName);
    f("members", x.members, model::Optional);
    f("meta", x.meta, model::Optional);
  }
};

template <class T>
struct ScimListResponse {
  std::vector<std::string> schemas{std::string(kListSchema)};
  std::int64_t totalResults = 0;
  std::int64_t startIndex = 1;
  std::int64_t itemsPerPage = 0;
  std::vector<T> resources;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("totalResults", x.totalResults);
    f("startIndex", x.startIndex);
    f("itemsPerPage", x.itemsPerPage);
    f("Resources", x.resources);
  }
};

// ---- Reading request bodies. Each reader throws quarvel::Error on a body it cannot read.

// The body parsed, kept alive for the raw values read from it.
class ScimBody {
 public:
  // Throws on a text that is not JSON.
  explicit ScimBody(std::string_view text);
  model::JsonIn Root() const { return doc_->Root(); }

 private:
  std::unique_ptr<const model::JsonDocument> doc_;
};

// The value of an object under key: an exact match, else the first matching without regard to case.
std::optional<model::JsonIn> Member(const model::JsonIn& object, std::string_view key);
// A text member: absent or null gives "", another type throws.
std::string TextMember(const model::JsonIn& object, std::string_view key);

// true, false, or a string holding (trimmed) 1/t/T/TRUE/true/True or 0/f/F/FALSE/false/False;
// null gives none; anything else throws.
std::optional<bool> ReadScimBool(const model::JsonIn& value);
// A string, trimmed; else an array whose first element is an object with a string "value", that
// value trimmed; else "".
std::string ScimString(const std::optional<model::JsonIn>& value);
// None for an absent or null value; ReadScimBool when it takes the value; else the boolean words
// applied to ScimString; else none.
std::optional<bool> ScimBoolValue(const std::optional<model::JsonIn>& value);

struct UserBody {
  std::string userName;
  std::string externalId;
  std::string displayName;
  std::optional<ScimName> name;
  std::optional<bool> active;
};
UserBody ReadUserBody(const model::JsonIn& root);
// A name object; throws on another value.
ScimName ReadName(const model::JsonIn& value);

struct GroupBody {
  std::string displayName;
  std::string externalId;
  std::optional<std::vector<ScimMember>> members;  // none when the key is absent or null
};
GroupBody ReadGroupBody(const model::JsonIn& root);
// An array of member objects or one member object; members with a blank value are dropped;
// anything else gives none.
std::vector<ScimMember> DecodeMembers(const std::optional<model::JsonIn>& value);

struct PatchOperation {
  std::string op;
  std::string path;
  std::optional<model::JsonIn> value;  // read when the operation is applied
};
std::vector<PatchOperation> ReadPatchBody(const model::JsonIn& root);

// ---- Writing answers.

// RFC 3339 in UTC to the second, e.g. "2024-03-01T08:30:00Z".
std::string ScimTimestamp(std::int64_t ns);

// "application/scim+json" with the value as JSON (<, > and & escaped, a line feed after it).
void WriteScimText(http::ResponseWriter& w, int status, std::string json);
template <class T>
void WriteScim(http::ResponseWriter& w, int status, const T& value) {
  WriteScimText(w, status, model::ToJsonReplacingInvalidUtf8(value));
}
// A status without body or content type.
void WriteScimStatus(http::ResponseWriter& w, int status);

// A SCIM error answer: the error schema, detail and status (and scimType when not empty).
void ScimError(http::ResponseWriter& w, int status, std::string_view scimType, std::string_view detail);

}  // namespace quarvel::scimsrv
