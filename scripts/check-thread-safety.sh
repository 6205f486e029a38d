#!/usr/bin/env bash
# Runs clang's thread-safety analysis (-Wthread-safety, warnings as errors) over the sources of the
# service and tool libraries, with the flags of their build; run by CTest (check_thread_safety).
# Only a syntax pass: nothing is generated, so it costs a fraction of a build.
# Usage: scripts/check-thread-safety.sh BUILD_DIR   (a build configured by CMake: compile_commands.json)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
clang=${CLANGXX:-clang++}
flags=(-fsyntax-only -Wthread-safety -Werror)

# The check must catch a read of a guarded member without its lock, else it proves nothing.
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT
cat >"$probe" <<'CPP'
#include "internal/tool/mutex.h"
class Counter {
 public:
  int Read() { return value_; }  // no lock: must be refused
 private:
  quarvel::tool::Mutex mutex_;
  int value_ GUARDED_BY(mutex_) = 0;
};
int main() { return Counter().Read(); }
CPP
if "$clang" -std=c++20 -I"$root" "${flags[@]}" "$probe" 2>/dev/null; then
  echo "the thread-safety analysis let an unguarded read through: the annotations are not in effect" >&2
  exit 1
fi

# One compile command per source (or batch of sources) of the two libraries; the compiler, its
# output, debug information, sanitizers and g++-only options are dropped.
commands=$(grep -E '"command": .*CMakeFiles/(service|tool)\.dir/' "$build/compile_commands.json" |
  sed -E -e 's/^ *"command": "[^ ]+ //' -e 's/",$//' \
         -e 's/ -o [^ ]+//' -e 's/ -c / /' -e 's/ -g / /' -e 's/ -Wno-restrict / /' -e 's/ -Wno-subobject-linkage//' -e 's/ -f(no-)?sanitize[^ ]*//g' \
         -e 's/ -fno-omit-frame-pointer//')
[[ -n "$commands" ]] || { echo "no source of the service or tool library in $build/compile_commands.json" >&2; exit 1; }
cd "$build"
# Each line holds the flags and the source, without quotes or spaces inside an argument.
printf '%s\n' "$commands" | xargs -P "${JOBS:-2}" -L 1 "$clang" "${flags[@]}"
echo "thread-safety analysis: $(printf '%s\n' "$commands" | wc -l) sources, no warning"
