#!/usr/bin/env bash
# Rewrites the ABI baselines (abi/libvexa-<name>.abi) from a build with debug information: the
# build is installed into a prefix and abidw reads each installed library. Run it in the commit that
# raises the version (and with it each library's SONAME) for a change that breaks the ABI; the
# baselines record the SONAME they were written for, and scripts/check-install.sh compares the
# installed libraries with them.
# Usage: scripts/abi-baseline.sh [build dir, default build/asan]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/abi-common.sh
source scripts/abi-common.sh
build=${1:-build/asan}
work=build/abi-baseline
prefix=$PWD/$work/prefix
rm -rf "$work"
mkdir -p "$work" abi
cmake --install "$build" --prefix "$prefix" >/dev/null

libraries=$(abi_libraries "$prefix")
[ -n "$libraries" ] || { echo "no library installed from $build"; exit 1; }
for library in $libraries; do
  abi_has_debug_info "$library" ||
    { echo "$(basename "$library") has no debug information: write the baselines from a Debug build (build/asan)"; exit 1; }
done
start=$SECONDS
# One abidw a library, as many at once as there are cores.
echo "$libraries" | xargs -P "$(nproc)" -I{} bash -c '
  set -euo pipefail
  source scripts/abi-common.sh
  name=$(abi_name "$1")
  abidw "${abi_write_flags[@]}" --headers-dir "$2/include" --out-file "abi/$name.abi" "$1"
  echo "  abi/$name.abi: $(abi_soname "$1"), $(du -k "abi/$name.abi" | cut -f1) KiB"
' _ {} "$prefix"
echo "baselines written in $((SECONDS - start)) s"
# A baseline no library was installed for (a client left out of this build, or one removed).
for baseline in abi/libvexa-*.abi; do
  name=$(basename "$baseline" .abi)
  if ! echo "$libraries" | grep -q "/$name\.so"; then
    echo "  $baseline: no such library in $build (kept; remove it if the library is gone)"
  fi
done
