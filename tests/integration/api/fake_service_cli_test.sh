#!/usr/bin/env bash
# The standalone fake service as shell-level tests use it: a script file, real TLS with its CA
# file, commands on standard input and the request log.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

cat >"$work/script.json" <<'JSON'
{"routes": [
  {"method": "POST", "path": "/v1/anonymize", "status": 200, "json": {"safe": true, "n": 1}},
  {"method": "POST", "path": "/v1/anonymize", "status": 429, "json": {"error": "rate_limited"}}
]}
JSON
mkfifo "$work/in"
"$program" --script "$work/script.json" --record "$work/log.jsonl" <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
for _ in $(seq 50); do [[ -s "$work/out" ]] && break; sleep 0.1; done
banner=$(head -1 "$work/out")
base=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["base_url"])' "$banner")
ca=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ca_file"])' "$banner")

call() { curl -sS --max-time 10 --cacert "$ca" -o /dev/null -w '%{http_code}' "$@"; }
[[ $(call -X POST -H 'X-Pii-Client: desktop' -d '{"text":"a"}' "$base/v1/anonymize") == 200 ]]
[[ $(call -X POST -d '{}' "$base/v1/anonymize") == 429 ]]
[[ $(call -X POST -d '{}' "$base/v1/anonymize") == 429 ]]  # the last reply repeats
[[ $(call "$base/unknown") == 404 ]]

echo '{"cmd":"route","method":"GET","path":"/late","status":201,"body":"made later"}' >&3
for _ in $(seq 50); do (($(wc -l <"$work/out") >= 2)) && break; sleep 0.1; done
[[ $(call "$base/late") == 201 ]]

echo '{"cmd":"requests"}' >&3
for _ in $(seq 50); do (($(wc -l <"$work/out") >= 3)) && break; sleep 0.1; done
python3 - "$work/out" "$work/log.jsonl" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
requests = json.loads(lines[2])["requests"]
assert [r["path"] for r in requests] == ["/v1/anonymize"] * 3 + ["/unknown", "/late"], requests
first = requests[0]
assert first["body"] == '{"text":"a"}', first
assert ["X-Pii-Client", "desktop"] in first["headers"], first
log = [json.loads(l) for l in open(sys.argv[2]).read().splitlines()]
assert len(log) == 5 and log[0]["body"] == first["body"], log
PY
echo '{"cmd":"quit"}' >&3
wait "$pid"
echo "1 passed, 0 failed"
