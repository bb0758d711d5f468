#!/usr/bin/env bash
# Runs bench_wait_shapes (bench/wait_shapes.cpp) built against several revisions of the transport,
# interleaved: each repetition runs every revision's program once, in the order given. Prints, per
# shape and revision, the medians of the calls served in time, cut after sending and never sent,
# and of the oracle's served (with the idle and the busy overhead, see wait_shapes.cpp); then
# whether the last revision meets the goals against the first (served at least as many, and as many
# of a second endpoint's calls where a shape has one, at least 80 % of its oracle, at most 5 % of its
# calls cut after sending).
#
# Then the same shapes made asynchronously (each call an XxxAsync of a client whose executor has as
# many threads as the shape has connections, see wait_shapes.cpp), per revision: served in time /
# answered late / cut after sending / never sent; and whether the last revision's asynchronous
# shape served at least 80 % of what the same shape served from threads in that revision.
#
#   bench/wait_shapes.sh [--runs=N] [--shape=NAME] [--only=threads|async] [--async-pool=P] NAME=TREE...
#
# Each TREE is a checkout of this repository (a worktree of an older revision, for example). This
# tree's program and its header are copied into every other TREE's bench/ (over an older copy, so
# that every revision runs the same shapes), and built there with the bench preset restricted to
# one client library (-j3). The asynchronous shapes need the tree's asynchronous members (from
# 3e444bc on) and the velmora-runtime client linked to the program: the script adds that link to an
# older TREE's bench/CMakeLists.txt when it lacks it, and a tree without asynchronous members builds
# the program without those shapes (its column then stays empty).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=5
program_args=()
revisions=()
usage="usage: $0 [--runs=N] [--shape=NAME] [--only=threads|async] [--async-pool=P] NAME=TREE..."
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs=${arg#--runs=} ;;
    --shape=*|--only=*|--async-pool=*) program_args+=("$arg") ;;
    *=*) revisions+=("$arg") ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ ${#revisions[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }

for revision in "${revisions[@]}"; do
  tree=${revision#*=}
  if ! [ "$tree/bench" -ef "$here" ]; then
    for file in wait_shapes.cpp CallEnding.h; do cp "$here/$file" "$tree/bench/"; done
    if ! grep -q 'its asynchronous shapes' "$tree/bench/CMakeLists.txt"; then
      printf '%s\n' 'if(TARGET bench_wait_shapes AND TARGET vexa_velmora_runtime)' \
        '  target_link_libraries(bench_wait_shapes PRIVATE vexa_velmora_runtime)  # its asynchronous shapes' \
        'endif()' >>"$tree/bench/CMakeLists.txt"
    fi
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
    "$tree/build/bench/bench/bench_wait_shapes" "${program_args[@]}" >"$out/$name.$run"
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
medians = {shape: {name: {field: med(values) for field, values in fields.items()}
                   for name, fields in by_name.items()} for shape, by_name in rows.items()}
thread_shapes = [shape for shape in order if not shape.endswith("@async")]
async_shapes = [shape for shape in order if shape.endswith("@async")]
if thread_shapes:
    print(f"medians of {runs} interleaved runs: served / cut after sending / never sent (oracle's served: idle / busy overhead)")
    print("| shape | calls | " + " | ".join(names) + " | goals |")
    print("|---|---|" + "---|" * len(names) + "---|")
for shape in thread_shapes:
    cells, m = [], {}
    for name in names:
        m[name] = medians[shape][name]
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
if async_shapes:
    # Each shape made asynchronously beside the same shape from threads, in the same revision.
    if thread_shapes: print()
    print(f"made asynchronously, medians of {runs} interleaved runs: served in time / answered late / cut after sending /"
          " never sent (oracle's served: idle / busy overhead) [pool threads]; threads: the same shape's served from threads")
    print("| shape | calls | " + " | ".join(f"{name} | {name} threads" for name in names) + " | goal |")
    print("|---|---|" + "---|---|" * len(names) + "---|")
    met = 0
    for shape in async_shapes:
        base = shape[: -len("@async")]
        cells = []
        for name in names:
            m = medians[shape].get(name)
            if m is None:
                cells += ["-", "-"]
                continue
            cell = "{served} / {late} / {cut} / {unsent} ({oracle} / {oracle-busy}) [{pool}]".format(**m)
            if "slow" in m: cell += " [slow {slow}]".format(**m)
            threads = medians.get(base, {}).get(name)
            cells += [cell, str(threads["served"]) if threads else "-"]
        last, threads = medians[shape].get(names[-1]), medians.get(base, {}).get(names[-1])
        if last is None or threads is None:
            goal = "not run"
        elif last["served"] >= 0.8 * threads["served"]:
            goal, met = "met", met + 1
        else:
            goal = "below 80 % of threads ({:.0f} %)".format(100.0 * last["served"] / max(threads["served"], 1))
        print(f"| {base} | {last['calls'] if last else '-'} | " + " | ".join(cells) + f" | {goal} |")
    print(f"\n{names[-1]}: {met} of {len(async_shapes)} shapes made asynchronously served at least 80 % of the same shape from threads")
PY
