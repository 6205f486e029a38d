#!/usr/bin/env bash
# Seeds for json_body_fuzz: request bodies of the records it reads (first byte: the record's place
# in its list), some nested far deeper than the JSON limit.
# Usage: json_body_fuzz_seeds.sh CORPUS_DIR
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR}
/usr/bin/python3 - "$corpus" <<'PY'
import os, sys
corpus = sys.argv[1]
deep_arrays = "[" * 100000 + "]" * 100000
deep_objects = '{"a":' * 50000 + "1" + "}" * 50000
seeds = {
    "execution": (0, '{"taskId":"01J0000000000000000000TASK","parameterMap":{"A":"x","B":12,"C":-1.5e3,"D":true,"E":null,'
                     '"F":[1,"2",{"g":[]}],"H":{"i":{"j":"k"}}}}'),
    "execution-deep": (0, '{"taskId":"T","parameterMap":{"A":' + deep_arrays + '}}'),
    "execution-deep-objects": (0, '{"taskId":"T","parameterMap":{"A":' + deep_objects + '}}'),
    "task": (1, '{"projectId":"ops","name":"Backup","taskType":"LOCAL_COMMAND","multipleExecutionPolicy":"CONCURRENCY",'
                '"timeout":60,"localCommandTask":{"useShellFg":true,"program":"tar","args":["-c","/srv"],"logOutput":"ALWAYS"},'
                '"parameters":[{"parameterName":"N","label":"N","parameterType":"INTEGER",'
                '"integerParameter":{"defaultValue":1,"minValue":0,"maxValue":9}}]}'),
    "workflow-deep": (1, '{"projectId":"ops","name":"Flow","taskType":"WORKFLOW","workflowTask":{"concurrentChildTasksFg":true,'
                         '"childTasks":[{"childTaskId":"T","executionParameterMap":{"A":' + deep_arrays + '}}]}}'),
    "webhook": (2, '{"taskId":"T","name":"push","enabledFg":true,"webhookType":"GITHUB","executionCondition":"ref == \'x\'",'
                   '"githubWebhook":{"secret":"s"}}'),
    "execution-filter": (3, '{"limit":50,"offset":0,"executionStatusList":["DONE","FAILED"],"taskId":"T","hasEnded":true}'),
    "user": (4, '{"enabledFg":true,"fullName":"A","internalUser":{"name":"a","password":"p"}}'),
    "project": (5, '{"projectId":"ops","name":"Ops","description":"d"}'),
    "global": (6, '{"externalUrl":"https://q.example","executionRetentionPeriod":30}'),
    "database": (7, '{"projectId":"ops","name":"db","databaseType":"POSTGRESQL"}'),
    "calendar": (8, '{"projectId":"ops","name":"Holidays"}'),
    "notifier": (9, '{"projectId":"ops","name":"mail","notifierType":"EMAIL"}'),
}
for name, (record, body) in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(bytes([record]) + body.encode())
PY
