/*
 * Turns parsed JSON into the plain records the handlers use and writes their answers. The body
 * readers are strict about types and throw Error through Refuse, while the readers for patch
 * values return an empty result instead, so that a caller can ignore the value. Key lookups go
 * through Member, which sets the rule for letter case. On the way out, answers with a body end in
 * WriteScimText, errors included, so they share one content type and one escaping.
 */
#include "internal/srv/scimsrv/wire.h"

#include <ctime>

#include "internal/http/request.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {
namespace {

// The body of a SCIM error answer.
struct ScimErrorBody {
  std::vector<std::string> schemas{"urn:ietf:params:scim:api:messages:2.0:Error"};
  std::string detail;
  // The status travels as text in the body, such as "404", beside the numeric status of the
  // response.
  std::string status;
  std::string scimType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("detail", x.detail, model::OmitEmpty);
    f("status", x.status);
    f("scimType", x.scimType, model::OmitEmpty);
  }
};

// Only the listed spellings count, after trimming: " True " is true, but "tRUE" and "yes" give
// none.
std::optional<bool> BoolWord(std::string_view text) {
  text = tool::TrimSpace(text);
  for (const std::string_view word : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == word) return true;
  for (const std::string_view word : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == word) return false;
  return std::nullopt;
}

[[noreturn]] void Refuse(std::string_view what) { throw Error("scim: " + std::string(what)); }

// Hands back its argument, though the callers here use it just as a check that throws before
// members are read.
model::JsonIn Object(const model::JsonIn& value) {
  if (value.Kind() != model::JsonKind::Object) Refuse("an object was expected");
  return value;
}

// A member that is present and not null.
std::optional<model::JsonIn> Given(const model::JsonIn& object, std::string_view key) {
  // Folding null into absence here spares the callers a separate case: "name": null reads like a
  // body without a name.
  auto v = Member(object, key);
  if (v && v->IsNull()) return std::nullopt;
  return v;
}

ScimMember ReadMember(const model::JsonIn& value) {
  Object(value);
  return {TextMember(value, "value"), TextMember(value, "$ref"), TextMember(value, "display")};
}

}  // namespace

// The document sits on the heap, so its address stays the same when the ScimBody is moved.
ScimBody::ScimBody(std::string_view text) : doc_(std::make_unique<const model::JsonDocument>(text)) {}

std::optional<model::JsonIn> Member(const model::JsonIn& object, std::string_view key) {
  // Holds the first match that differs in case while the search goes on for an exact one. For
  // "userName", the keys "USERNAME" then "userName" yield the second.
  std::optional<model::JsonIn> folded;
  for (const auto& [k, v] : object.Members()) {
    if (k == key) return v;
    if (!folded && http::EqualsIgnoreCase(k, key)) folded = v;
  }
  return folded;
}

std::string TextMember(const model::JsonIn& object, std::string_view key) {
  const auto v = Given(object, key);
  if (!v) return "";
  if (v->Kind() != model::JsonKind::String) Refuse(std::string(key) + " must be a string");
  return v->String();
}

std::optional<bool> ReadScimBool(const model::JsonIn& value) {
  switch (value.Kind()) {
    case model::JsonKind::Null:
      return std::nullopt;
    case model::JsonKind::Bool:
      return value.Bool();
    case model::JsonKind::String:
      if (const auto b = BoolWord(value.String())) return b;
      // Leaving the switch means refusal: unknown words end here, as do numbers, so 1 is refused
      // while "1" is true.
      break;
    default:
      break;
  }
  Refuse("a boolean was expected");
}

std::string ScimString(const std::optional<model::JsonIn>& value) {
  if (!value) return "";
  if (value->Kind() == model::JsonKind::String) return std::string(tool::TrimSpace(value->String()));
  if (value->Kind() != model::JsonKind::Array) return "";
  // This form is a list of value objects: [{"value": " x "}] gives "x". Elements after the first
  // are not looked at.
  const auto elements = value->Elements();
  if (elements.empty() || elements.front().Kind() != model::JsonKind::Object) return "";
  const auto inner = Member(elements.front(), "value");
  if (!inner || inner->Kind() != model::JsonKind::String) return "";
  return std::string(tool::TrimSpace(inner->String()));
}

std::optional<bool> ScimBoolValue(const std::optional<model::JsonIn>& value) {
  if (!value || value->IsNull()) return std::nullopt;
  // A refusal is swallowed because the value may still be an array, which ReadScimBool does not
  // take: [{"value": "True"}] is refused here and read as true below.
  try {
    if (const auto b = ReadScimBool(*value)) return b;
  } catch (const Error&) {
  }
  return BoolWord(ScimString(value));
}

ScimName ReadName(const model::JsonIn& value) {
  Object(value);
  return {TextMember(value, "formatted"), TextMember(value, "givenName"), TextMember(value, "familyName")};
}

UserBody ReadUserBody(const model::JsonIn& root) {
  Object(root);
  UserBody b;
  b.userName = TextMember(root, "userName");
  b.externalId = TextMember(root, "externalId");
  b.displayName = TextMember(root, "displayName");
  if (const auto name = Given(root, "name")) b.name = ReadName(*name);
  // Member is enough here, since ReadScimBool itself turns null into none.
  if (const auto active = Member(root, "active")) b.active = ReadScimBool(*active);
  return b;
}

GroupBody ReadGroupBody(const model::JsonIn& root) {
  Object(root);
  GroupBody b;
  b.displayName = TextMember(root, "displayName");
  b.externalId = TextMember(root, "externalId");
  if (const auto members = Given(root, "members")) {
    if (members->Kind() != model::JsonKind::Array) Refuse("members must be an array");
    // Created before the loop so that an empty array gives an empty list, which stays distinct
    // from an absent key.
    b.members.emplace();
    for (const auto& m : members->Elements()) b.members->push_back(ReadMember(m));
  }
  return b;
}

std::vector<ScimMember> DecodeMembers(const std::optional<model::JsonIn>& value) {
  std::vector<ScimMember> members;
  if (!value) return members;
  try {
    if (value->Kind() == model::JsonKind::Array)
      for (const auto& m : value->Elements()) members.push_back(ReadMember(m));
    else if (value->Kind() == model::JsonKind::Object)
      members.push_back(ReadMember(*value));
  } catch (const Error&) {
    // One unreadable member discards the whole list, including those already read.
    return {};
  }
  std::erase_if(members, [](const ScimMember& m) { return tool::TrimSpace(m.value).empty(); });
  return members;
}

std::vector<PatchOperation> ReadPatchBody(const model::JsonIn& root) {
  Object(root);
  std::vector<PatchOperation> ops;
  const auto list = Given(root, "Operations");
  // A body without Operations is not an error; it gives no operations.
  if (!list) return ops;
  if (list->Kind() != model::JsonKind::Array) Refuse("Operations must be an array");
  for (const auto& element : list->Elements()) {
    Object(element);
    // The value stays raw because its expected type depends on the path; an explicit null is kept
    // as a null value.
    ops.push_back({TextMember(element, "op"), TextMember(element, "path"), Member(element, "value")});
  }
  return ops;
}

std::string ScimTimestamp(std::int64_t ns) {
  std::int64_t seconds = ns / 1'000'000'000;
  // Division rounds toward zero, so times before 1970 need a step down: -1 ns gives 0 seconds with
  // remainder -1, then -1, which prints as 1969-12-31T23:59:59Z.
  if (ns % 1'000'000'000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The reentrant form fills the local tm, so concurrent requests share no buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void WriteScimText(http::ResponseWriter& w, int status, std::string json) {
  w.status = status;
  w.headers.Set("Content-Type", "application/scim+json");
  w.body = tool::EscapeJsonHtml(std::move(json)) + "\n";
}

void WriteScimStatus(http::ResponseWriter& w, int status) {
  w.status = status;
  // Removes what an earlier step may have set, so the answer carries the status alone.
  w.headers.Del("Content-Type");
  w.body.clear();
}

void ScimError(http::ResponseWriter& w, int status, std::string_view scimType, std::string_view detail) {
  ScimErrorBody body;
  body.detail = detail;
  body.status = std::to_string(status);
  body.scimType = scimType;
  WriteScim(w, status, body);
}

}  // namespace quarvel::scimsrv
