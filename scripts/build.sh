#!/usr/bin/env bash
# Builds every library in release mode, installs them into build/install, builds the
# example host against the installed package and runs it (the main job).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
cmake --install build/release --prefix build/install >/dev/null
echo "Installed libraries:"
ls build/install/lib/libvexa-*.so* | sed 's/^/  /'
if [ -f examples/CMakeLists.txt ]; then
  cmake -S examples -B build/examples -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
  cmake --build build/examples -j "$jobs"
  if [ -x scripts/run-example.sh ]; then bash scripts/run-example.sh; fi
fi
