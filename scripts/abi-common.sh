# Sourced by scripts/abi-baseline.sh and scripts/check-install.sh: how an installed library's ABI is
# written and compared. The baselines in abi/ hold, for each library, what abidw reads from a build
# with debug information (the asan preset): the exported functions and variables with their types,
# as the installed headers declare them (types the headers do not define are left out), no paths,
# and none of what abi/suppressions.ini leaves out.
abi_suppressions=abi/suppressions.ini
abi_write_flags=(--no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --drop-private-types
                 --type-id-style hash --suppressions "$abi_suppressions")
abi_compare_flags=(--no-corpus-path --drop-private-types --suppressions "$abi_suppressions")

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
