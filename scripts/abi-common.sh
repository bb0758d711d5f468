# Sourced by scripts/abi-baseline.sh and scripts/check-install.sh: how an installed library's ABI is
# written and compared. The baselines in abi/ hold, for each library, what abidw reads from a build
# with debug information (the asan preset): the exported functions and variables with their types,
# as the installed headers declare them (types the headers do not define are left out), no paths,
# and none of what abi/suppressions.ini leaves out.
abi_suppressions=abi/suppressions.ini
abi_write_flags=(--no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --drop-private-types
                 --type-id-style hash --suppressions "$abi_suppressions")
abi_compare_flags=(--no-corpus-path --drop-private-types --redundant --suppressions "$abi_suppressions")

# abi_libraries <prefix>: the installed libraries (the files, not their links), one a line.
abi_libraries() {
  find "$1/lib" -maxdepth 1 -type f -name 'libvexa-*.so*' | LC_ALL=C sort
}

# abi_name <library file>: libvexa-<name>, the name of its baseline (abi/libvexa-<name>.abi).
abi_name() {
  local base
  base=$(basename "$1")
  echo "${base%%.so*}"
}

# abi_soname <library file>
abi_soname() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}

# abi_baseline_soname <baseline file>
abi_baseline_soname() {
  sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$1"
}

# abi_has_debug_info <library file>
abi_has_debug_info() {
  readelf -S "$1" | grep '\.debug_info' >/dev/null
}

# abi_compare <baseline> <library> <installed include dir> <report>: abidiff's report into <report>;
# the status is abidiff's, with bit 8 (a change that breaks the ABI) also set when the report shows
# any function or variable removed or changed, or a virtual function added: abidiff keeps bit 8 for
# removed symbols, and reports a class whose layout changed (a member added) as a change only and a
# new virtual function as an added one (with a note on the vtable), which breaks every class a host
# derives from it.
abi_compare() {
  local rc=0
  abidiff "${abi_compare_flags[@]}" --headers-dir2 "$3" "$1" "$2" >"$4" 2>&1 || rc=$?
  if [ $((rc & 3)) = 0 ] &&
     grep -qE 'summary: ([1-9][0-9]* Removed|[0-9]+ Removed, [1-9][0-9]* Changed)|note that this (adds|removes|changes) .*vtable' "$4"; then
    rc=$((rc | 12))
  fi
  return $rc
}

# abi_compare_symbols <baseline> <library> <report>: for a library without debug information (a
# release build): the global symbols of the baseline that the library does not define, into
# <report>; status 12 when there is any. (Weak symbols are left out: which inline functions a build
# emits depends on its optimisation.)
abi_compare_symbols() {
  local defined
  defined=$(nm -D --defined-only "$2" | awk '$2 ~ /^[TDBRVWui]$/ {print $3}' | LC_ALL=C sort -u)
  sed -n "s/.*<elf-symbol name='\([^']*\)'.* binding='global-binding'.*/\1/p" "$1" | LC_ALL=C sort -u |
    LC_ALL=C comm -23 - <(echo "$defined") >"$3"
  [ -s "$3" ] && return 12
  return 0
}
