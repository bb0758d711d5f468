#!/usr/bin/env bash
# Builds every library in release mode, installs them into build/install, builds the example
# host against the installed package twice (CMake's find_package and the README's pkg-config
# command) and runs both (the main job), and builds the quickstarts (examples/*_quickstart.cpp; the
# test command runs them). VEXA_CLIENTS="kestrin;skyrellulvar" builds only those clients.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${VEXA_JOBS:-$(nproc)}
cmake --preset release -DVEXA_CLIENTS="${VEXA_CLIENTS:-all}" >/dev/null
cmake --build --preset release -j "$jobs"
rm -rf build/install
cmake --install build/release --prefix build/install >/dev/null
echo "Installed libraries:"
ls build/install/lib/libvexa-*.so* | sed 's/^/  /'
if [ -f build/install/lib/pkgconfig/libvexa-velmora-runtime.pc ]; then
  cmake -S examples -B build/examples -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
  cmake --build build/examples -j "$jobs"
  # The README's pkg-config build, word for word (no flag added here): the run path comes from the
  # .pc file, so the program runs without LD_LIBRARY_PATH.
  readme_build='c++ examples/role_credentials.cpp $(pkg-config --cflags --libs libvexa-velmora-runtime) -o build/role_credentials'
  grep -qxF "$readme_build" README.md || { echo "README.md no longer shows: $readme_build"; exit 1; }
  rm -f build/role_credentials
  export PKG_CONFIG_PATH="$PWD/build/install/lib/pkgconfig"
  eval "$readme_build"
  bash scripts/run-example.sh build/examples/role_credentials build/role_credentials
fi
