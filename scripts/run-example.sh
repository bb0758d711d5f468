#!/usr/bin/env bash
# Starts the stand-in role-credential service on 127.0.0.1 and runs the example host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
coproc SERVICE { exec python3 examples/local_role_service.py; }
trap 'kill "$SERVICE_PID" 2>/dev/null || true' EXIT
read -r port <&"${SERVICE[0]}"
echo "Role-credential example against http://127.0.0.1:$port"
LD_LIBRARY_PATH="$PWD/build/install/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  build/examples/role_credentials "http://127.0.0.1:$port" example-token tenant-1
