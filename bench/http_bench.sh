#!/usr/bin/env bash
# Throughput of our server against a bare Beast "hello" server, measured side by side in one run on
# this machine: "/isalive", an authenticated list read (POST "/api/v1/userReports" with the
# method-override header, a login token and 20 users), and webhook calls whose execution condition
# fails (the webhook read, the body parsed as JSON, the condition evaluated, no run): GENERIC, and
# GITHUB signed with `openssl dgst -sha256 -hmac` (the signature checked first).
# Usage: bench/http_bench.sh BUILD_DIR (a Release build with -DQUARVEL_BENCH=ON)
# Budgets: "/isalive" at least 80% of the bare server's requests per second, the list read 50%; the
# webhook ratios are reported, and the list read against a bare server whose answer has the list's
# size (what moving the answer costs, apart from making it).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-3}  # alternating runs; the best of each counts (other load on the machine only lowers a figure)
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_ready() {  # url
  for _ in $(seq 1 300); do
    curl -fs -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

rps() {  # url [wrk options]: requests per second of one wrk run
  local url=$1
  shift
  wrk -t2 -c64 -d"$duration" "$@" "$url" | awk '/^Requests\/sec:/ { print $2 }'
}

hello_port=$(free_port)
ours_port=$(free_port)

"$build/bench/hello_server" "$hello_port" & pids+=($!)
# Our real server, on a fresh SQLite configuration.
password=bench-$RANDOM-$RANDOM
secret=bench-secret-$RANDOM
# The webhooks: the setup's last line holds their URL ids (the lines before are its log).
read -r generic_id github_id < <(QUARVEL_ADMIN_PASSWORD=$password "$build/bench/webhook_bench_setup" "$tmp/conf" "$secret" | tail -n 1)
QUARVEL_ADMIN_PASSWORD=$password "$build/cmd/quarvel/quarvel" -c "$tmp/conf" run -n "$ours_port" >"$tmp/quarvel.log" & pids+=($!)

hello_url="http://127.0.0.1:$hello_port/"
ours_url="http://127.0.0.1:$ours_port/isalive"
wait_ready "$hello_url"
wait_ready "$ours_url"

# The list read: a login token of the administrator and 19 more users.
api="http://127.0.0.1:$ours_port/api/v1"
json_field() { /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
token=$(curl -fs -X POST "$api/token?grant_type=password&username=admin&password=$password" | json_field access_token)
for i in $(seq 1 19); do
  curl -fs -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"enabledFg\": true, \"fullName\": \"Bench user $i\", \"internalUser\": {\"name\": \"bench$i\", \"password\": \"pw-$i\"}}" \
    "$api/users"
done
printf 'wrk.method = "POST"\nwrk.body = "{}"\nwrk.headers["Content-Type"] = "application/json"\n' >"$tmp/list.lua"
printf 'wrk.headers["x-http-method-override"] = "GET"\nwrk.headers["Authorization"] = "Bearer %s"\n' "$token" >>"$tmp/list.lua"
list_url="$api/userReports"
count=$(curl -fs -X POST -H "Authorization: Bearer $token" -H 'x-http-method-override: GET' -d '{}' "$list_url" | json_field totalCount)
[ "$count" = 20 ] || { echo "the list read gives $count users, not 20" >&2; exit 1; }
list_bytes=$(curl -fs -X POST -H "Authorization: Bearer $token" -H 'x-http-method-override: GET' -d '{}' "$list_url" | wc -c)
sized_port=$(free_port)
"$build/bench/hello_server" "$sized_port" "$list_bytes" & pids+=($!)
sized_url="http://127.0.0.1:$sized_port/"
wait_ready "$sized_url"

# The webhook calls: a push to another branch.
push='{"ref":"refs/heads/dev","after":"0123456789abcdef","repository":{"full_name":"bench/repo"}}'
signature=sha256=$(printf '%s' "$push" | openssl dgst -sha256 -hmac "$secret" | awk '{ print $NF }')
lua_string() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
printf 'wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n' "$(lua_string "$push")" >"$tmp/generic.lua"
cp "$tmp/generic.lua" "$tmp/github.lua"
printf 'wrk.headers["X-GitHub-Event"] = "push"\nwrk.headers["X-Hub-Signature-256"] = "%s"\n' "$signature" >>"$tmp/github.lua"
generic_url="http://127.0.0.1:$ours_port/wh/$generic_id"
github_url="http://127.0.0.1:$ours_port/wh/$github_id"
for hook in generic github; do
  url_var=${hook}_url
  answer=$(curl -s -X POST -H 'Content-Type: application/json' -H "X-Hub-Signature-256: $signature" -d "$push" "${!url_var}")
  [ "$answer" = '{"status":200,"message":"Execution condition not satisfied"}' ] || { echo "the $hook webhook answers $answer" >&2; exit 1; }
done

# A short warm-up of each, then the measured runs, alternating.
wrk -t2 -c64 -d1s "$hello_url" >/dev/null
wrk -t2 -c64 -d1s "$sized_url" >/dev/null
wrk -t2 -c64 -d1s "$ours_url" >/dev/null
wrk -t2 -c64 -d1s -s "$tmp/list.lua" "$list_url" >/dev/null
wrk -t2 -c64 -d1s -s "$tmp/generic.lua" "$generic_url" >/dev/null
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }
hello=0
ours=0
list=0
sized=0
generic=0
github=0
for round in $(seq 1 "$rounds"); do
  h=$(rps "$hello_url")
  o=$(rps "$ours_url")
  l=$(rps "$list_url" -s "$tmp/list.lua")
  z=$(rps "$sized_url")
  g=$(rps "$generic_url" -s "$tmp/generic.lua")
  s=$(rps "$github_url" -s "$tmp/github.lua")
  printf 'round %d: hello %.0f, /isalive %.0f, list read %.0f, bare %d-byte answer %.0f, GENERIC webhook %.0f, GITHUB webhook %.0f req/s\n' \
    "$round" "$h" "$o" "$l" "$list_bytes" "$z" "$g" "$s"
  hello=$(best "$hello" "$h")
  ours=$(best "$ours" "$o")
  list=$(best "$list" "$l")
  sized=$(best "$sized" "$z")
  generic=$(best "$generic" "$g")
  github=$(best "$github" "$s")
done

printf 'bare Beast hello   %12.0f req/s (best of %d)\n' "$hello" "$rounds"
printf 'quarvel /isalive   %12.0f req/s (best of %d)\n' "$ours" "$rounds"
printf 'quarvel list read  %12.0f req/s (best of %d)\n' "$list" "$rounds"
printf 'bare %d-byte answer %9.0f req/s (best of %d)\n' "$list_bytes" "$sized" "$rounds"
printf 'GENERIC webhook    %12.0f req/s (best of %d)\n' "$generic" "$rounds"
printf 'GITHUB webhook     %12.0f req/s (best of %d)\n' "$github" "$rounds"
awk -v a="$ours" -v l="$list" -v b="$hello" -v z="$sized" -v g="$generic" -v s="$github" 'BEGIN {
  r = a / b * 100
  q = l / b * 100
  printf "/isalive ratio     %11.1f%% (budget: at least 80%%)\n", r
  printf "list read ratio    %11.1f%% (budget: at least 50%%)\n", q
  printf "list read / same-size bare answer %5.1f%%\n", l / z * 100
  printf "GENERIC ratio      %11.1f%%\n", g / b * 100
  printf "GITHUB ratio       %11.1f%%\n", s / b * 100
  exit (r >= 80 && q >= 50 ? 0 : 1)
}'
