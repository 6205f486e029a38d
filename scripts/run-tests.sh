#!/usr/bin/env bash
# Runs every test of a build folder with the test servers started on loopback.
set -euo pipefail
build_dir=${1:-build/test}
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QUARVEL_TESTDATA=${QUARVEL_TESTDATA:-$(cd "$here/../.." && pwd)/shared/testdata}
if [[ -x "$here/test-services.sh" ]]; then
  env_file=$(mktemp)
  "$here/test-services.sh" start "$env_file"
  trap '"$here/test-services.sh" stop "$env_file"; rm -f "$env_file"' EXIT
  set -a; source "$env_file"; set +a
fi
cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 600
