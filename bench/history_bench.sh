#!/bin/sh
# history_bench on SQLite, then on a PostgreSQL test server started for it on loopback.
# Usage: bench/history_bench.sh BUILD_DIR [executions]
set -eu
build=$1
count=${2:-1000000}
"$build/bench/history_bench" sqlite "$count"
env_file=$(mktemp)
scripts/test-services.sh start "$env_file" >/dev/null
trap 'scripts/test-services.sh stop "$env_file" >/dev/null; rm -f "$env_file"' EXIT
set -a
. "$env_file"
set +a
"$build/bench/history_bench" postgresql "$count"
