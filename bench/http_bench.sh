#!/usr/bin/env bash
# Throughput of our server's "/isalive" against a bare Beast "hello" server, measured side by side
# in one run on this machine. Usage: bench/http_bench.sh BUILD_DIR (a Release build with -DQUARVEL_BENCH=ON)
# Budget: our "/isalive" at least 80% of the bare server's requests per second.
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

rps() {  # url: requests per second of one wrk run
  wrk -t2 -c64 -d"$duration" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}

hello_port=$(free_port)
ours_port=$(free_port)

"$build/bench/hello_server" "$hello_port" & pids+=($!)
# Our real server, on a fresh SQLite configuration.
"$build/cmd/quarvel/quarvel" -c "$tmp/conf" run -n "$ours_port" >"$tmp/quarvel.log" & pids+=($!)

hello_url="http://127.0.0.1:$hello_port/"
ours_url="http://127.0.0.1:$ours_port/isalive"
wait_ready "$hello_url"
wait_ready "$ours_url"

# A short warm-up of each, then the measured runs, alternating.
wrk -t2 -c64 -d1s "$hello_url" >/dev/null
wrk -t2 -c64 -d1s "$ours_url" >/dev/null
hello=0
ours=0
for round in $(seq 1 "$rounds"); do
  h=$(rps "$hello_url")
  o=$(rps "$ours_url")
  printf 'round %d: hello %.0f, /isalive %.0f req/s\n' "$round" "$h" "$o"
  hello=$(awk -v a="$hello" -v b="$h" 'BEGIN { print (b > a ? b : a) }')
  ours=$(awk -v a="$ours" -v b="$o" 'BEGIN { print (b > a ? b : a) }')
done

printf 'bare Beast hello  %12.0f req/s (best of %d)\n' "$hello" "$rounds"
printf 'quarvel /isalive  %12.0f req/s (best of %d)\n' "$ours" "$rounds"
awk -v a="$ours" -v b="$hello" 'BEGIN {
  r = a / b * 100
  printf "ratio             %11.1f%% (budget: at least 80%%)\n", r
  exit (r >= 80 ? 0 : 1)
}'
