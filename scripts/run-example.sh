#!/usr/bin/env bash
# Starts the stand-in role-credential service on 127.0.0.1 and runs each given example host
# against it, as it is (no LD_LIBRARY_PATH). Default: the CMake-built example.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=("$@")
((${#programs[@]})) || programs=(build/examples/role_credentials)
coproc SERVICE { exec python3 examples/local_role_service.py; }
trap 'kill "$SERVICE_PID" 2>/dev/null || true' EXIT
read -r port <&"${SERVICE[0]}"
for program in "${programs[@]}"; do
  echo "$program against http://127.0.0.1:$port"
  env -u LD_LIBRARY_PATH "$program" "http://127.0.0.1:$port" example-token tenant-1
done
