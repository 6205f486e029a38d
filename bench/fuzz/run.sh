#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan, UBSan) in build/fuzz and runs it.
# Usage: bench/fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
# A TARGET.dict beside this script is handed to libFuzzer; TARGET_seeds.sh, when present, fills
# the corpus (build/fuzz/corpus/TARGET) before the first run, and the files of seeds/TARGET are
# read as a second corpus. Findings land in build/fuzz/findings/TARGET: once fixed, copy the input
# into seeds/TARGET, whose files every test run replays (replay.sh).
set -euo pipefail
target=${1:?usage: $0 TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/fuzz
export QUARVEL_TESTDATA=${QUARVEL_TESTDATA:-$(cd "$root/.." && pwd)/shared/testdata}
"$root/scripts/install-deps.sh" build fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=/usr/bin/clang++ \
  -DQUARVEL_FUZZ=ON -DQUARVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target "$target"
corpus=$build/corpus/$target
findings=$build/findings/$target
if [[ ! -d "$corpus" ]]; then
  mkdir -p "$corpus"
  if [[ -x "$here/${target}_seeds.sh" ]]; then "$here/${target}_seeds.sh" "$corpus"; fi
fi
mkdir -p "$findings"
options=(-max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1)
if [[ -f "$here/$target.dict" ]]; then options+=(-dict="$here/$target.dict"); fi
seeds=()
if [[ -d "$here/seeds/$target" ]]; then seeds=("$here/seeds/$target"); fi
"$build/bench/fuzz/$target" "${options[@]}" "$@" "$corpus" "${seeds[@]}"
