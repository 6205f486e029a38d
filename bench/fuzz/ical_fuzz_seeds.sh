#!/usr/bin/env bash
# Seeds for ical_fuzz: the calendar fixtures of the service tests.
# Usage: ical_fuzz_seeds.sh CORPUS_DIR
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cp "$here"/../../internal/service/testdata/calendar/*.ics "$corpus/"
