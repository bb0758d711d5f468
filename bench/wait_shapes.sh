#!/usr/bin/env bash
# Runs bench_wait_shapes (bench/wait_shapes.cpp) built against several revisions of the transport,
# interleaved: each repetition runs every revision's program once, in the order given. Prints, per
# shape and revision, the medians of the calls served in time, cut after sending and never sent,
# and of the oracle's served (with the idle and the busy overhead, see wait_shapes.cpp); then
# whether the last revision meets the goals against the first (served at least as many, and as many
# of a second endpoint's calls where a shape has one, at least 80 % of its oracle, at most 5 % of its
# calls cut after sending).
#
#   bench/wait_shapes.sh [--runs=N] [--shape=NAME] NAME=TREE...
#
# Each TREE is a checkout of this repository (a worktree of an older revision, for example). This
# tree's program and its header are copied into every other TREE's bench/ (over an older copy, so
# that every revision runs the same shapes), and built there with the bench preset restricted to
# one client library (-j3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=5
shape_arg=()
revisions=()
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs=${arg#--runs=} ;;
    --shape=*) shape_arg=("$arg") ;;
    *=*) revisions+=("$arg") ;;
    *) echo "usage: $0 [--runs=N] [--shape=NAME] NAME=TREE..." >&2; exit 2 ;;
  esac
done
[ ${#revisions[@]} -gt 0 ] || { echo "usage: $0 [--runs=N] [--shape=NAME] NAME=TREE..." >&2; exit 2; }

for revision in "${revisions[@]}"; do
  tree=${revision#*=}
  if ! [ "$tree/bench" -ef "$here" ]; then
    for file in wait_shapes.cpp CallEnding.h; do cp "$here/$file" "$tree/bench/"; done
  fi
  (cd "$tree" && cmake --preset bench -DVEXA_CLIENTS=velmora-runtime >/dev/null &&
     cmake --build build/bench -j3 --target bench_wait_shapes >/dev/null)
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for run in $(seq 1 "$runs"); do
  for revision in "${revisions[@]}"; do
    name=${revision%%=*}
    tree=${revision#*=}
    "$tree/build/bench/bench/bench_wait_shapes" "${shape_arg[@]}" >"$out/$name.$run"
  done
done

python3 - "$out" "$runs" "${revisions[@]%%=*}" <<'PY'
import statistics, sys
out, runs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = {}  # shape -> name -> field -> values
order = []
for name in names:
    for run in range(1, runs + 1):
        for line in open(f"{out}/{name}.{run}"):
            words = line.split()
            if words[0] != "shape":
                continue
            shape = words[1]
            if shape not in order:
                order.append(shape)
            fields = dict(zip(words[2::2], map(int, words[3::2])))
            for field, value in fields.items():
                rows.setdefault(shape, {}).setdefault(name, {}).setdefault(field, []).append(value)
med = lambda values: int(statistics.median(values))
print(f"medians of {runs} interleaved runs: served / cut after sending / never sent (oracle's served: idle / busy overhead)")
print("| shape | calls | " + " | ".join(names) + " | goals |")
print("|---|---|" + "---|" * len(names) + "---|")
for shape in order:
    cells, m = [], {}
    for name in names:
        m[name] = {field: med(values) for field, values in rows[shape][name].items()}
        cell = "{served} / {cut} / {unsent} ({oracle} / {oracle-busy})".format(**m[name])
        if "slow" in m[name]: cell += " [slow {slow}]".format(**m[name])
        cells.append(cell)
    first, last = m[names[0]], m[names[-1]]
    goals = []
    if last["served"] < first["served"]: goals.append(f"below {names[0]}")
    if last.get("slow", 0) < first.get("slow", 0): goals.append(f"fewer slow calls than {names[0]}")
    if last["served"] < 0.8 * last["oracle"]: goals.append("below 80 % of idle oracle")
    if last["served"] < 0.8 * last["oracle-busy"]: goals.append("below 80 % of busy oracle")
    if last["cut"] > 0.05 * last["calls"]: goals.append("over 5 % cut")
    print(f"| {shape} | {last['calls']} | " + " | ".join(cells) + " | " + ("met" if not goals else ", ".join(goals)) + " |")
PY
