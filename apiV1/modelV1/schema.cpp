/*
 * Writes the named schemas as one object and holds the small building blocks, references, simple
 * types and nullable wrappers, that the templates in schema.h put together.
 */
#include "apiV1/modelV1/schema.h"

#include <algorithm>

namespace quarvel::model {

bool SchemaSet::Has(std::string_view name) const {
  return std::any_of(records_.begin(), records_.end(), [&](const auto& r) { return r.first == name; });
}

void SchemaSet::Write(JsonOut out) const {
  out.Object();
  // Each writer gets the whole set, so references resolve at write time and records may be added
  // in any order.
  for (const auto& [name, write] : records_) write(*this, out.Member(std::string(kSchemaPrefix) + name));
}

void SchemaSet::Ref(JsonOut out, std::string_view name) {
  out.Object();
  out.Member("$ref").String("#/components/schemas/" + std::string(kSchemaPrefix) + std::string(name));
}

void SchemaSet::Simple(JsonOut out, std::string_view type, std::string_view format) {
  out.Object();
  out.Member("type").String(type);
  if (!format.empty()) out.Member("format").String(format);
}

void SchemaSet::Nullable(JsonOut out, const std::function<void(JsonOut)>& schema) {
  out.Object();
  JsonOut anyOf = out.Member("anyOf");
  anyOf.Array();
  schema(anyOf.Element());
  Simple(anyOf.Element(), "null");
}

}  // namespace quarvel::model
