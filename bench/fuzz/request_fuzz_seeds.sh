#!/usr/bin/env bash
# Seeds for request_fuzz: a few well-formed requests (first byte: the size of the pieces they arrive in).
# Usage: request_fuzz_seeds.sh CORPUS_DIR
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR}
printf '\x00GET /isalive HTTP/1.1\r\nHost: x\r\n\r\n' > "$corpus/get"
printf '\x00POST /wh/abc?x=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;e=1\r\nabc\r\n0\r\nT: v\r\n\r\n' > "$corpus/chunked"
printf '\x07POST /api/v1/tasks/1/runs/2 HTTP/1.1\r\nHost: x\r\nX-Kind: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello' > "$corpus/length"
printf '\x01PUT /api/v1/tasks/%%41 HTTP/1.0\r\n\r\n' > "$corpus/old"
