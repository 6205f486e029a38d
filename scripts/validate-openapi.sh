#!/usr/bin/env bash
# Checks that a file holds a valid OpenAPI 3.x document, with the npm package
# @seriousme/openapi-schema-validator on Node.js (installed once into ~/.cache/quarvel).
# Usage: scripts/validate-openapi.sh <document.json>; exit 0 when valid, 1 with the errors when not.
set -euo pipefail
version=2.11.0
[[ $# -eq 1 && -f $1 ]] || { echo "usage: $0 <document.json>" >&2; exit 2; }
command -v node >/dev/null && command -v npm >/dev/null ||
  { echo "Node.js or npm is missing: run scripts/install-deps.sh build test" >&2; exit 2; }
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarvel/openapi-schema-validator-$version
if [[ ! -f $cache/node_modules/@seriousme/openapi-schema-validator/package.json ]]; then
  mkdir -p "$(dirname "$cache")"
  # Debian's Node.js trusts only its own CA list: give npm the system's, which holds any local CA.
  ca=()
  [[ -f /etc/ssl/certs/ca-certificates.crt ]] && ca=(--cafile=/etc/ssl/certs/ca-certificates.crt)
  # Two tests may get here at once: each installs into its own folder, the first rename wins.
  work=$(mktemp -d "$cache.XXXXXX")
  trap 'rm -rf -- "$work"' EXIT
  (cd "$work" && npm install "${ca[@]}" --no-audit --no-fund --loglevel=error \
    "@seriousme/openapi-schema-validator@$version" >npm.log 2>&1) || { cat "$work/npm.log" >&2; exit 2; }
  [[ -d $cache && ! -f $cache/package.json ]] && rm -rf -- "$cache"  # left by an install that broke off
  mv -T "$work" "$cache" 2>/dev/null || true
fi
cd "$cache"
node --input-type=module - "$(realpath "$1")" <<'JS'
import { Validator } from "@seriousme/openapi-schema-validator";
const validator = new Validator();
const result = await validator.validate(process.argv[2]);
if (!result.valid) {
  console.error(JSON.stringify(result.errors, null, 2));
  process.exit(1);
}
console.log("valid OpenAPI " + validator.version);
JS
