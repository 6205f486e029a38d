#!/bin/sh
# history_bench on SQLite, then on a PostgreSQL test server started for it on loopback.
# Usage: bench/history_bench.sh BUILD_DIR [executions]
set -eu
build=$1
count=${2:-1000000}
"$build/bench/history_bench" sqlite "$count"
scripts/with-test-services.sh "$build/bench/history_bench" postgresql "$count"
