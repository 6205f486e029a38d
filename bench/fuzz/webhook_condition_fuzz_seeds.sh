#!/usr/bin/env bash
# Seeds for webhook_condition_fuzz: a forge's push body, and bodies nested far deeper than the JSON
# limit or made of many tiny values.
# Usage: webhook_condition_fuzz_seeds.sh CORPUS_DIR
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR}
/usr/bin/python3 - "$corpus" <<'PY'
import os, sys
corpus = sys.argv[1]
seeds = {
    "push": '{"ref":"refs/heads/main","before":"0","commits":[{"id":"1","author":{"name":"a"},"modified":["x","y"]},'
            '{"id":"2","author":{"name":"a"},"modified":["z"]}],"repository":{"topics":[{"a":[1,2.5,null]},{"b":1}]}}',
    "deep-arrays": "[" * 200000 + "]" * 200000,
    "deep-objects": '{"ref":' * 100000 + "1" + "}" * 100000,
    "wide-arrays": "[" + ",".join(["[]"] * 120000) + "]",  # over the memory budget
    "wide-numbers": "[" + ",".join(["1"] * 20000) + "]",
    "wide-objects": "{" + ",".join('"k%d":{}' % i for i in range(5000)) + "}",
    "unterminated": '{"ref":"' + "x" * 1000,
}
for name, body in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(body.encode())
PY
