#!/usr/bin/env bash
# Checks the installed package from a host program's side. The build is installed into a prefix;
# - the test seam of the client tokens' random sources is neither installed nor exported, nor are
#   the platform libraries' internal helpers;
# - one translation unit includes each .h of the installed include tree (sorted) and is compiled
#   with plain -I (not -isystem, so no warning is hidden) and -Werror under g++ C++17, g++ C++20
#   and clang++ C++17;
# - the CMake host in cmake/host-check finds the package, links a program to each name of the
#   training-session runtime's target (built, not run), and runs host_parts: a row for each shape of
#   each part a host plugs in;
# - the signer shapes of the overload of SignRequest that is gone do not compile.
# Usage: scripts/check-install.sh [build dir, default build/asan]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
work=build/install-check
prefix=$PWD/$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null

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

# The platform libraries keep their internal helpers to themselves: no symbol of a file-private
# namespace of theirs (<Name>Detail, unless an installed header names it) nor of what the
# transport and the client share, nor of the guard every call of a host part goes through, is exported.
public_details=$(grep -rhoE '[A-Za-z0-9_]*Detail::' "$prefix/include" | sort -u | tr '\n' '|' | sed 's/|$//')
for library in libvexa-core libvexa-kivo; do
  file=$(find "$prefix" -name "$library.so*" -type f | head -n 1)
  [ -n "$file" ] || continue
  leaked=$(nm -DC --defined-only "$file" | grep -E '[A-Za-z0-9_]+Detail::|TransportShared::|HostPartGuard::' |
           grep -vE "(^|[ :(<,*&])(${public_details:-none::})" || true)
  if [ -n "$leaked" ]; then
    echo "$leaked" | head -20
    echo "  $library exports internal helpers (above)"
    status=1
  else
    echo "  $library: no internal helper exported"
  fi
done

tu=$work/all_headers.cpp
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | LC_ALL=C sort) | sed 's/.*/#include <&>/' > "$tu"
count=$(wc -l < "$tu")
[ "$count" -gt 0 ] || { echo "no headers installed under $prefix/include"; exit 1; }
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Werror)
for config in "g++ -std=c++17" "g++ -std=c++20" "clang++ -std=c++17"; do
  start=$SECONDS
  # shellcheck disable=SC2086
  if $config "${warnings[@]}" -fsyntax-only -I"$prefix/include" "$tu"; then
    echo "  $config: $count installed headers, no warning ($((SECONDS - start)) s)"
  else
    echo "  $config: the installed headers give warnings (above)"
    status=1
  fi
done

# Host shapes that would build and then silently never run must not compile (a signer written
# against the overload of SignRequest that is gone, a subclass of a provider a client copies); the
# form to write instead must.
shapes=cmake/host-check/refused_host_shapes.cpp
for n in 0 1 2 3 4 5 6; do
  for compiler in g++ clang++; do
    if $compiler -std=c++17 -fsyntax-only -DSHAPE=$n -I"$prefix/include" "$shapes" 2>"$work/shape$n.log"; then
      compiled=yes
    else
      compiled=no
    fi
    if { [ $n = 0 ] && [ $compiled = no ]; } || { [ $n != 0 ] && [ $compiled = yes ]; }; then
      cat "$work/shape$n.log"
      echo "  host shape $n of $shapes: compiled=$compiled under $compiler, expected the opposite"
      status=1
    fi
  done
done
echo "  host shapes that would never run: none compiles under g++ or clang++; the form to write instead does"

# The CMake host, built with the sanitizers the installed libraries were built with (a sanitized
# library needs its runtime loaded first).
host_flags=""
if grep -q '^VEXA_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  host_flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
fi
start=$SECONDS
if cmake -S cmake/host-check -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_FLAGS="$host_flags" -DCMAKE_EXE_LINKER_FLAGS="$host_flags" >"$work/host.log" 2>&1 &&
   cmake --build "$work/host" >>"$work/host.log" 2>&1; then
  if [ -f "$prefix/include/vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h" ]; then
    echo "  CMake host: linked to Vexa::draxistrainingsessionruntime and Vexa::draxis-training-session-runtime ($((SECONDS - start)) s)"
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
