#!/usr/bin/env bash
# Checks the installed package from a host program's side. The build is installed into a prefix;
# - the test seam of the client tokens' random sources is neither installed nor exported, nor are
#   the platform libraries' internal helpers;
# - one translation unit includes each .h of the installed include tree (sorted) and is compiled
#   with plain -I (not -isystem, so no warning is hidden) and -Werror under g++ C++17, g++ C++20
#   and clang++ C++17, and so is every page walk of the installed clients;
# - the CMake host in cmake/host-check finds the package, links a program to each name of the
#   training-session runtime's target (built, not run), and runs host_parts: a row for each shape of
#   each part a host plugs in;
# - the host shapes that would never run or never return (refused_host_shapes.cpp) do not compile;
# - each library's ABI matches its baseline in abi/ unless its SONAME changed, and a changed SONAME
#   comes with rewritten baselines (scripts/abi-baseline.sh).
# Usage: scripts/check-install.sh [build dir]; the default is what scripts/build.sh builds
# (build/release), or build/asan when only that one is there.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/abi-common.sh
source scripts/abi-common.sh
if [ $# -gt 0 ]; then
  build=$1
elif [ -f build/release/CMakeCache.txt ] || [ ! -f build/asan/CMakeCache.txt ]; then
  build=build/release
else
  build=build/asan
fi
[ -f "$build/CMakeCache.txt" ] ||
  { echo "no build in $build: run scripts/build.sh (or configure and build a preset) first"; exit 1; }
echo "Checking the package installed from $build"
work=build/install-check
prefix=$PWD/$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The checks below run side by side, at most VEXA_JOBS (default: the cores) at once, each into a
# log of its own; what they found is printed afterwards in this file's order.
jobs=${VEXA_JOBS:-$(nproc)}
# pool <log> <command...>: the command's output goes to <log>, its status to <log>.rc, the seconds
# it took to <log>.s.
pool() {
  local log=$1
  shift
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    started=$SECONDS
    rc=0
    "$@" >"$log" 2>&1 || rc=$?
    echo $rc >"$log.rc"
    echo $((SECONDS - started)) >"$log.s"
  ) &
}
passed() { [ "$(cat "$1.rc" 2>/dev/null)" = 0 ]; }
took() { echo "$(cat "$1.s" 2>/dev/null || echo "?") s"; }

# The CMake host, built with the sanitizers the installed libraries were built with (a sanitized
# library needs its runtime loaded first); it is run at the end.
host_flags=""
if grep -q '^VEXA_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  host_flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
fi
pool "$work/host.log" bash -c 'cmake -S cmake/host-check -B "$1/host" -G Ninja -DCMAKE_PREFIX_PATH="$2" \
  -DCMAKE_CXX_FLAGS="$3" -DCMAKE_EXE_LINKER_FLAGS="$3" && cmake --build "$1/host"' _ "$work" "$prefix" "$host_flags"

# The test seam of the token random sources stays inside the build: its header is not installed
# and libvexa-core does not export it.
status=0
if [ -e "$prefix/include/vexa/core/utils/UUIDRandomSources.h" ]; then
  echo "  the random-source test header is installed"
  status=1
fi
core_library=$(find "$prefix" -name 'libvexa-core.so*' -type f | head -n 1)
if [ -z "$core_library" ]; then
  echo "  libvexa-core is not installed under $prefix"
  status=1
elif nm -D --defined-only "$core_library" | grep SetRandomSourcesForTesting >/dev/null; then
  echo "  libvexa-core exports the random-source test seam"
  status=1
else
  echo "  random-source test seam: header not installed, symbol not exported"
fi

# The platform libraries keep their internal helpers to themselves: no symbol is exported whose
# namespace or class no installed header names (a source file's helpers, what the transport and the
# client share, a third-party library's templates instantiated inside), nor one of a detail
# namespace or of a class's Impl that the headers do not name, nor a function at namespace scope that
# no installed header declares with its parameters (scripts/exported-internals.py).
for library in libvexa-core libvexa-kivo; do
  file=$(find "$prefix" -name "$library.so*" -type f | head -n 1)
  [ -n "$file" ] || continue
  pool "$work/internals.$library.log" python3 scripts/exported-internals.py "$prefix/include" "$file"
done

# The ABI of each installed library against its baseline. A library built with debug information
# is compared type by type (abidiff): a function or variable removed, or changed (a type it reaches
# changed its layout or its virtual functions), breaks the ABI; functions or variables only added do
# not. One without debug information (a release build) is compared by its exported symbols: a global
# symbol of the baseline that the library no longer defines breaks the ABI. A break is an error while the
# SONAME is the one the baseline was written for; a SONAME that differs from the baseline's is one
# too: the commit that changes it rewrites the baselines.
abi_work=$work/abi
mkdir -p "$abi_work"
for library in $(abi_libraries "$prefix"); do
  pool "$abi_work/$(abi_name "$library").log" bash -c '
  source scripts/abi-common.sh
  name=$(abi_name "$1")
  baseline=abi/$name.abi
  [ -f "$baseline" ] || exit 0
  [ "$(abi_soname "$1")" = "$(abi_baseline_soname "$baseline")" ] || exit 0
  rc=0
  if abi_has_debug_info "$1"; then
    abi_compare "$baseline" "$1" "$2/include" "$3/$name.txt" || rc=$?
  else
    abi_compare_symbols "$baseline" "$1" "$3/$name.txt" || rc=$?
  fi
  echo $rc >"$3/$name.rc"
' _ "$library" "$prefix" "$abi_work"
done

tu=$work/all_headers.cpp
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | LC_ALL=C sort) | sed 's/.*/#include <&>/' > "$tu"
count=$(wc -l < "$tu")
[ "$count" -gt 0 ] || { echo "no headers installed under $prefix/include"; exit 1; }
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Werror)
configs=("g++ -std=c++17" "g++ -std=c++20" "clang++ -std=c++17")
for i in "${!configs[@]}"; do
  # shellcheck disable=SC2086
  pool "$work/headers.$i.log" ${configs[$i]} "${warnings[@]}" -fsyntax-only -I"$prefix/include" "$tu"
done

# Every page walk of the installed clients, instantiated as a host writes it (the walks are
# templates: the headers alone compile none of them), under the same compilers and warnings.
walks_tu=$work/page_walks.cpp
walks=$(python3 scripts/page-walks.py "$prefix/include" 2>&1 >"$walks_tu")
for i in "${!configs[@]}"; do
  # shellcheck disable=SC2086
  pool "$work/walks.$i.log" ${configs[$i]} "${warnings[@]}" -fsyntax-only -I"$prefix/include" "$walks_tu"
done

# Host shapes that would build and then silently never run, or never return, must not compile (a
# signer written against the overload of SignRequest that is gone, an override signing through the
# one-argument form, a subclass of a provider a client copies); the form to write instead must. Each
# shape of the file is tried ("#if SHAPE == N" or "#elif SHAPE == N"), and a refused one must be
# refused for its reason: its diagnostics match the pattern after "refused:" on that line.
shapes=cmake/host-check/refused_host_shapes.cpp
shape_numbers=()
shape_reasons=()
while IFS= read -r line; do
  n=$(echo "$line" | sed -E 's/^#(el)?if SHAPE == ([0-9]+).*/\2/')
  reason=$(echo "$line" | sed -nE 's|.*// refused: (.*)$|\1|p')
  shape_numbers+=("$n")
  shape_reasons+=("$reason")
  if [ "$n" != 0 ] && [ -z "$reason" ]; then
    continue
  fi
  for compiler in g++ clang++; do
    pool "$work/shape$n.$compiler.log" $compiler -std=c++17 -fsyntax-only -DSHAPE="$n" -I"$prefix/include" "$shapes"
  done
done < <(grep -E '^#(el)?if SHAPE == [0-9]+' "$shapes")

wait
abi_seconds=$(cat "$abi_work"/*.log.s 2>/dev/null | sort -n | tail -n 1)

for library in libvexa-core libvexa-kivo; do
  log=$work/internals.$library.log
  [ -f "$log.rc" ] || continue
  if passed "$log"; then
    echo "  $library: no internal helper exported"
  else
    head -20 "$log"
    echo "  $library exports internal helpers ($(wc -l <"$log") symbols, the first above)"
    status=1
  fi
done

abi_checked=0
abi_by_symbols=0
for library in $(abi_libraries "$prefix"); do
  name=$(abi_name "$library")
  baseline=abi/$name.abi
  soname=$(abi_soname "$library")
  if [ ! -f "$baseline" ]; then
    echo "  $name: no ABI baseline ($baseline); write it with scripts/abi-baseline.sh"
    status=1
    continue
  fi
  recorded=$(abi_baseline_soname "$baseline")
  if [ "$soname" != "$recorded" ]; then
    echo "  $name: SONAME $soname, but $baseline was written for $recorded: rewrite the baselines"
    echo "    (scripts/abi-baseline.sh) in the commit that changes the SONAME"
    status=1
    continue
  fi
  rc=$(cat "$abi_work/$name.rc" 2>/dev/null || echo 1)
  how=types
  abi_has_debug_info "$library" || how="exported symbols (no debug information)"
  if [ $((rc & 3)) != 0 ]; then
    cat "$abi_work/$name.txt"
    echo "  $name: the ABI comparison failed (status $rc)"
    status=1
  elif [ $((rc & 8)) != 0 ]; then
    head -60 "$abi_work/$name.txt"
    echo "  $name: the ABI broke under the unchanged SONAME $soname (above; $how). Raise the version in"
    echo "    CMakeLists.txt (the SONAME follows) and rewrite the baselines (scripts/abi-baseline.sh) in one commit"
    status=1
  else
    abi_checked=$((abi_checked + 1))
    [ "$how" = types ] || abi_by_symbols=$((abi_by_symbols + 1))
    if [ $((rc & 4)) != 0 ]; then
      echo "  $name: compatible ABI changes (added interfaces; abidiff's report: $abi_work/$name.txt)"
    fi
  fi
done
by_symbols=""
[ $abi_by_symbols = 0 ] || by_symbols=", $abi_by_symbols of them by exported symbols only (built without debug information)"
echo "  ABI: $abi_checked libraries match their baselines in abi/$by_symbols (the longest comparison ${abi_seconds:-0} s)"

for i in "${!configs[@]}"; do
  config=${configs[$i]}
  log=$work/headers.$i.log
  cat "$log"
  if passed "$log"; then
    echo "  $config: $count installed headers, no warning ($(took "$log"))"
  else
    echo "  $config: the installed headers give warnings (above)"
    status=1
  fi
done

for i in "${!configs[@]}"; do
  config=${configs[$i]}
  log=$work/walks.$i.log
  cat "$log"
  if passed "$log"; then
    echo "  $config: the page walks of $walks operations, no warning"
  else
    echo "  $config: the page walks give warnings or errors (above)"
    status=1
  fi
done

shape_count=0
for i in "${!shape_numbers[@]}"; do
  n=${shape_numbers[$i]}
  reason=${shape_reasons[$i]}
  if [ "$n" != 0 ] && [ -z "$reason" ]; then
    echo "  host shape $n of $shapes names no reason it is refused for"
    status=1
    continue
  fi
  shape_count=$((shape_count + 1))
  for compiler in g++ clang++; do
    log=$work/shape$n.$compiler.log
    if passed "$log"; then
      compiled=yes
    else
      compiled=no
    fi
    if [ "$n" = 0 ] && [ $compiled = no ]; then
      cat "$log"
      echo "  host shape 0 of $shapes (the form to write) does not compile under $compiler"
      status=1
    elif [ "$n" != 0 ] && [ $compiled = yes ]; then
      echo "  host shape $n of $shapes compiles under $compiler"
      status=1
    elif [ "$n" != 0 ] && ! grep -qE "$reason" "$log"; then
      cat "$log"
      echo "  host shape $n of $shapes is refused under $compiler, but not for \"$reason\""
      status=1
    fi
  done
done
echo "  host shapes that would never run or never return: none of $((shape_count - 1)) compiles under g++ or clang++, each refused for its reason; the form to write instead does"

if passed "$work/host.log"; then
  if [ -f "$prefix/include/vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h" ]; then
    echo "  CMake host: linked to Vexa::draxistrainingsessionruntime and Vexa::draxis-training-session-runtime ($(took "$work/host.log"))"
  fi
else
  cat "$work/host.log"
  echo "  CMake host: does not build against the installed package"
  status=1
fi

# Every part a host plugs in, every shape a host writes, against the installed package.
if [ -x "$work/host/host_parts" ]; then
  if "$work/host/host_parts" >"$work/host_parts.log" 2>&1; then
    echo "  host parts: every shape a host writes works against the installed package ($(grep -c '^  ok' "$work/host_parts.log") rows)"
  else
    cat "$work/host_parts.log"
    echo "  host parts: a shape a host writes fails against the installed package"
    status=1
  fi
fi
exit $status
