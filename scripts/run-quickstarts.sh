#!/usr/bin/env bash
# Runs each quickstart built in the given folder (default build/examples) against its stand-in
# service on 127.0.0.1 (examples/local_services.py) and compares what it prints with
# examples/quickstart-output/<name>.txt; fails when one fails or prints anything else.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/examples}
export VEXA_ACCESS_KEY_ID=AKIDQUICKSTART VEXA_SECRET_ACCESS_KEY=quickstart-secret VEXA_REGION=north-1
export VEXA_BEARER_TOKEN=quickstart-token
status=0
ran=0
for program in "$dir"/*_quickstart; do
  [ -x "$program" ] || continue
  name=$(basename "$program" _quickstart)
  service=${name//_/-}
  coproc SERVICE { exec python3 examples/local_services.py "$service"; }
  read -r port <&"${SERVICE[0]}"
  if output=$(env -u LD_LIBRARY_PATH "$program" "http://127.0.0.1:$port" 2>&1) &&
     [ "$output" == "$(cat "examples/quickstart-output/$name.txt")" ]; then
    echo "  $name: ok"
  else
    echo "  $name: FAILED; it printed:"
    printf '%s\n' "$output" | sed 's/^/    /'
    status=1
  fi
  kill "$SERVICE_PID" 2>/dev/null || true
  wait "$SERVICE_PID" 2>/dev/null || true
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "no quickstart in $dir"; exit 1; }
exit $status
