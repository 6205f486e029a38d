#include "internal/docs/docs.h"

namespace quarvel::docs {
namespace {

// Operations grouped by tag, each opening onto its parameters, request body and answers;
// records open to eight levels; "#/<tag>/<operationId>" opens and shows one operation.
// Every text of the document goes in as text, never as markup.
constexpr std::string_view kPage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quarvel API</title>
<style>
body { font: 14px/1.45 system-ui, sans-serif; margin: 0; color: #1d2330; background: #f6f7f9; }
main { max-width: 1100px; margin: 0 auto; padding: 16px 24px 64px; }
h1 { margin: 8px 0 0; } .version { color: #667; font-size: 13px; }
h2.tag { border-bottom: 1px solid #ccd; padding: 6px 0; margin-top: 28px; }
pre { background: #1d2330; color: #e8eaf0; padding: 10px; overflow-x: auto; border-radius: 4px; }
details.op { background: #fff; border: 1px solid #d5d9e2; border-radius: 4px; margin: 6px 0; }
details.op > summary { cursor: pointer; padding: 6px 10px; list-style: none; display: flex; gap: 10px; align-items: center; }
details.op[open] > summary { border-bottom: 1px solid #d5d9e2; }
.method { display: inline-block; min-width: 64px; text-align: center; font-weight: 600; color: #fff; border-radius: 3px; padding: 2px 0; }
.get { background: #2f7bd8; } .post { background: #2e9d63; } .put { background: #c7831e; } .delete { background: #c9403a; }
.path { font-family: ui-monospace, monospace; font-weight: 600; }
.lock { margin-left: auto; color: #889; font-size: 12px; }
.body { padding: 8px 14px 14px; } h4 { margin: 12px 0 4px; }
table { border-collapse: collapse; } td, th { text-align: left; padding: 3px 10px 3px 0; vertical-align: top; }
.schema { font-family: ui-monospace, monospace; font-size: 13px; }
.schema details { margin-left: 16px; } .schema summary { cursor: pointer; }
.field { margin-left: 16px; } .type { color: #6a4bb0; } .req { color: #c9403a; } .enum { color: #667; }
a.anchor { color: inherit; text-decoration: none; }
</style>
</head>
<body>
<main id="app"><p>Loading the API document…</p></main>
<script>
"use strict";
const settings = { url: "doc.json", deepLinking: true, docExpansion: "list", defaultModelExpandDepth: 8 };
const app = document.getElementById("app");
let api = null;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

function refName(ref) { return ref.replace("#/components/schemas/", ""); }
function resolve(schema) { return schema && schema.$ref ? api.components.schemas[refName(schema.$ref)] : schema; }

function typeText(schema) {
  if (!schema) return "any";
  if (schema.$ref) return refName(schema.$ref);
  if (schema.anyOf) return schema.anyOf.map(typeText).join(" | ");
  if (schema.type === "array") return typeText(schema.items) + "[]";
  if (schema.type === "object" && schema.additionalProperties) return "map of " + typeText(schema.additionalProperties);
  return (schema.type || "any") + (schema.format ? " (" + schema.format + ")" : "");
}

// The record that a schema stands for, if any: itself, an array's items, a map's values, a nullable's value.
function recordOf(schema) {
  if (!schema) return null;
  if (schema.anyOf) return schema.anyOf.map(recordOf).find(Boolean) || null;
  if (schema.type === "array") return recordOf(schema.items);
  if (schema.additionalProperties) return recordOf(schema.additionalProperties);
  const target = resolve(schema);
  return target && target.properties ? target : null;
}

// A record as a tree, open to the expansion depth; deeper levels are built when opened.
function schemaTree(schema, depth) {
  const box = el("div", { class: "schema" });
  const record = recordOf(schema);
  const title = el("summary", {}, el("span", { class: "type" }, typeText(schema)));
  if (!record) return el("div", { class: "schema" }, title.firstChild);
  const d = el("details", {}, title);
  let built = false;
  const build = () => {
    if (built) return;
    built = true;
    const required = new Set(record.required || []);
    for (const [name, field] of Object.entries(record.properties)) {
      const row = el("div", { class: "field" }, name, required.has(name) ? el("span", { class: "req" }, "*") : "", ": ");
      const values = resolve(field) && resolve(field).enum;
      if (recordOf(field)) row.append(schemaTree(field, depth + 1));
      else row.append(el("span", { class: "type" }, typeText(field)));
      if (values) row.append(el("span", { class: "enum" }, " one of " + values.join(", ")));
      d.append(row);
    }
  };
  d.addEventListener("toggle", () => { if (d.open) build(); });
  if (depth < settings.defaultModelExpandDepth) { build(); d.open = true; }
  box.append(d);
  return box;
}

function operationBody(op, path) {
  const body = el("div", { class: "body" });
  if (op.parameters && op.parameters.length) {
    const table = el("table", {}, el("tr", {}, el("th", {}, "Name"), el("th", {}, "In"), el("th", {}, "Schema")));
    for (const p of op.parameters) {
      const values = p.schema && p.schema.enum ? " = " + p.schema.enum.join(" | ") : "";
      table.append(el("tr", {}, el("td", {}, p.name + (p.required ? " *" : "")), el("td", {}, p.in),
                      el("td", { class: "type" }, typeText(p.schema) + values)));
    }
    body.append(el("h4", {}, "Parameters"), table);
  }
  if (op.requestBody) {
    body.append(el("h4", {}, "Request body"));
    for (const [media, content] of Object.entries(op.requestBody.content))
      body.append(el("div", {}, media), schemaTree(content.schema, 1));
  }
  body.append(el("h4", {}, "Answers"));
  for (const [status, answer] of Object.entries(op.responses)) {
    body.append(el("div", {}, el("strong", {}, status), " " + (answer.description || "")));
    for (const [media, content] of Object.entries(answer.content || {}))
      body.append(el("div", {}, media), schemaTree(content.schema, 1));
  }
  if (!op.security) body.append(el("p", {}, "No token needed."));
  return body;
}

function operationView(tag, method, path, op) {
  const id = "/" + tag + "/" + op.operationId;
  const d = el("details", { class: "op", id: "operations" + id.replace(/[^A-Za-z0-9]/g, "-") });
  d.dataset.link = id;
  d.append(el("summary", {}, el("span", { class: "method " + method }, method.toUpperCase()),
              el("span", { class: "path" }, path), el("span", {}, op.summary || ""),
              el("span", { class: "lock" }, op.security ? "token" : "public")));
  let built = false;
  d.addEventListener("toggle", () => {
    if (!d.open) return;
    if (!built) { built = true; d.append(operationBody(op, path)); }
    if (settings.deepLinking) history.replaceState(null, "", "#" + id);
  });
  return d;
}

// A little Markdown: "## " headings, fenced code, paragraphs.
function description(text) {
  const box = el("div");
  let code = false;
  for (const part of text.split("```")) {
    if (code) box.append(el("pre", {}, part.replace(/^\n/, "")));
    else for (const para of part.split(/\n\n+/)) {
      const t = para.trim();
      if (!t) continue;
      if (t.startsWith("## ")) box.append(el("h3", {}, t.slice(3)));
      else box.append(el("p", {}, t.replace(/`/g, "")));
    }
    code = !code;
  }
  return box;
}

function render() {
  app.replaceChildren(el("h1", {}, api.info.title),
                      el("div", { class: "version" }, "Version " + api.info.version + " · OpenAPI " + api.openapi +
                         " · " + api.servers.map(s => s.url).join(", ")),
                      description(api.info.description || ""));
  const byTag = new Map((api.tags || []).map(t => [t.name, []]));
  for (const [path, item] of Object.entries(api.paths))
    for (const [method, op] of Object.entries(item)) {
      const tag = (op.tags && op.tags[0]) || "default";
      if (!byTag.has(tag)) byTag.set(tag, []);
      byTag.get(tag).push(operationView(tag, method, path, op));
    }
  for (const [tag, ops] of byTag) {
    if (!ops.length) continue;
    app.append(el("section", { id: "tag-" + tag.replace(/[^A-Za-z0-9]/g, "-") }, el("h2", { class: "tag" }, tag), ...ops));
  }
  const models = el("section", { id: "schemas" }, el("h2", { class: "tag" }, "Schemas"));
  for (const name of Object.keys(api.components.schemas)) {
    const tree = schemaTree({ $ref: "#/components/schemas/" + name }, settings.defaultModelExpandDepth);
    tree.querySelector("summary") && (tree.querySelector("summary").firstChild.textContent = name);
    models.append(tree);
  }
  app.append(models);
  openLinked();
}

function openLinked() {
  if (!settings.deepLinking || location.hash.length < 2) return;
  const link = decodeURIComponent(location.hash.slice(1));
  for (const d of document.querySelectorAll("details.op"))
    if (d.dataset.link === link) { d.open = true; d.scrollIntoView(); }
}

window.addEventListener("hashchange", openLinked);
fetch(settings.url).then(r => {
  if (!r.ok) throw new Error("HTTP " + r.status);
  return r.json();
}).then(loaded => { api = loaded; render(); })
  .catch(e => app.replaceChildren(el("p", {}, "Unable to load the API document: " + e.message)));
</script>
</body>
</html>
)page";

}  // namespace

std::string_view Page() { return kPage; }

}  // namespace quarvel::docs
