#!/usr/bin/env bash
# Fails when a source file (tests included) includes a header of a higher layer; run by CTest
# (check_layers).
#
# The layers, lowest first. A file may include headers of its own layer and of any lower rank;
# layers of one rank never include each other (the HTTP layer knows nothing of the service, nor
# the service of it). The configuration record (internal/srv/config) sits below the service,
# which reads it; the rest of internal/srv composes the service and the HTTP layer.
#   0   internal/service/serviceerror  the error model: the ground floor, included from anywhere
#   5   test/*.h                       helpers of the tests of every layer
#   10  internal/tool, internal/version, dist
#   20  internal/secrettool, internal/logline
#   30  apiV1/modelV1
#   35  internal/docs (the API document, from the records)
#   40  internal/store/entity
#   50  internal/store
#   60  internal/sshManager, internal/sqlConnector, internal/thirdpartyclient, internal/srv/config
#   65  internal/winrmManager (it shares the SSH client's PowerShell script text)
#   70  internal/service, internal/http
#   75  internal/logtail (live log tails into the HTTP layer's streams)
#   80  internal/srv (the servers and the application that composes them)
#   90  cmd
#   100 test, bench
# A folder that is in no layer fails too, so that a new one gets its place here.
set -euo pipefail
cd "$(dirname "$0")/.."

find apiV1 cmd internal dist test bench -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0 |
  xargs -0 grep -H -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk '
    # "rank layer" of a path, the most specific folder first.
    function layer(p) {
      if (p ~ /^internal\/service\/serviceerror\//) return "0 internal/service/serviceerror"
      if (p ~ /^test\/[^\/]*\.h$/) return "5 test/*.h"
      if (p ~ /^internal\/tool\//) return "10 internal/tool"
      if (p ~ /^internal\/version\//) return "10 internal/version"
      if (p ~ /^dist\//) return "10 dist"
      if (p ~ /^internal\/secrettool\//) return "20 internal/secrettool"
      if (p ~ /^internal\/logline\//) return "20 internal/logline"
      if (p ~ /^apiV1\/modelV1\//) return "30 apiV1/modelV1"
      if (p ~ /^internal\/docs\//) return "35 internal/docs"
      if (p ~ /^internal\/store\/entity\//) return "40 internal/store/entity"
      if (p ~ /^internal\/store\//) return "50 internal/store"
      if (p ~ /^internal\/sshManager\//) return "60 internal/sshManager"
      if (p ~ /^internal\/sqlConnector\//) return "60 internal/sqlConnector"
      if (p ~ /^internal\/winrmManager\//) return "65 internal/winrmManager"
      if (p ~ /^internal\/thirdpartyclient\//) return "60 internal/thirdpartyclient"
      if (p ~ /^internal\/srv\/config\//) return "60 internal/srv/config"
      if (p ~ /^internal\/service\//) return "70 internal/service"
      if (p ~ /^internal\/http\//) return "70 internal/http"
      if (p ~ /^internal\/logtail\//) return "75 internal/logtail"
      if (p ~ /^internal\/srv\//) return "80 internal/srv"
      if (p ~ /^cmd\//) return "90 cmd"
      if (p ~ /^test\//) return "100 test"
      if (p ~ /^bench\//) return "100 bench"
      return ""
    }
    {
      file = $0
      sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest
      sub(/:.*/, "", line)
      target = rest
      sub(/^[^"]*"/, "", target)
      sub(/".*/, "", target)
      # A header beside the file, named without its folder.
      if (target !~ /\//) next
      from = layer(file)
      to = layer(target)
      if (from == "") { printf "%s: in no layer\n", file; bad = 1; next }
      if (to == "") { printf "%s:%s: %s is in no layer\n", file, line, target; bad = 1; next }
      split(from, f, " ")
      split(to, t, " ")
      if (f[2] == t[2] || t[1] + 0 < f[1] + 0) next
      printf "%s:%s: %s (%s) includes %s (%s %s)\n", file, line, f[2], f[1], target, t[2], t[1]
      bad = 1
    }
    END {
      if (bad) print "Each line above includes a header of a higher layer, or of another layer of its rank." > "/dev/stderr"
      exit bad
    }
  '
