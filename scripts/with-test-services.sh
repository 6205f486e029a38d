#!/bin/sh
# Runs a command with the test servers started on loopback and their settings in its environment.
# Usage: scripts/with-test-services.sh COMMAND [ARGUMENT...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
env_file=$(mktemp)
"$here/test-services.sh" start "$env_file" >/dev/null
trap '"$here/test-services.sh" stop "$env_file" >/dev/null; rm -f "$env_file"' EXIT
set -a
. "$env_file"
set +a
"$@"
