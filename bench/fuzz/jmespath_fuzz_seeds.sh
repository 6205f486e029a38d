#!/usr/bin/env bash
# Seeds for jmespath_fuzz: every case of the compliance suite (expression, NUL, its document).
# Usage: jmespath_fuzz_seeds.sh CORPUS_DIR; the suite is read from $QUARVEL_TESTDATA and never copied into the tree.
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR}
suite=${QUARVEL_TESTDATA:-}/jmespath-compliance
[[ -d "$suite" ]] || { echo "no compliance suite at $suite: starting without seeds" >&2; exit 0; }
/usr/bin/python3 - "$suite" "$corpus" <<'PY'
import glob, json, os, sys
suite, corpus = sys.argv[1], sys.argv[2]
n = 0
for path in sorted(glob.glob(os.path.join(suite, "*.json"))):
    for group in json.load(open(path, encoding="utf-8")):
        for case in group["cases"]:
            data = case["expression"].encode() + b"\0" + json.dumps(group["given"]).encode()
            with open(os.path.join(corpus, "seed-%04d" % n), "wb") as f:
                f.write(data)
            n += 1
PY
