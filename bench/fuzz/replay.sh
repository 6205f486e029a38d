#!/usr/bin/env bash
# Replays a fuzz target's seeds through its replay binary (a CTest test of the test build): the
# files under seeds/TARGET, and those that TARGET_seeds.sh writes, when it exists, into a
# temporary folder. Usage: replay.sh REPLAY_BINARY TARGET
set -euo pipefail
binary=${1:?usage: $0 REPLAY_BINARY TARGET}
target=${2:?usage: $0 REPLAY_BINARY TARGET}
here=$(cd "$(dirname "$0")" && pwd)
inputs=("$here/seeds/$target")
if [[ -x "$here/${target}_seeds.sh" ]]; then
  generated=$(mktemp -d)
  trap 'rm -rf "$generated"' EXIT
  "$here/${target}_seeds.sh" "$generated"
  inputs+=("$generated")
fi
"$binary" "${inputs[@]}"
