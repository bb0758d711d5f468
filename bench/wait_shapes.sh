#!/usr/bin/env bash
# Runs bench_wait_shapes (bench/wait_shapes.cpp) built against several revisions of the transport,
# interleaved: each repetition runs every revision's program once, in the order given. Prints, per
# shape and revision, the medians of the calls served in time, cut after sending (and of those, the
# ones the oracle serves), never sent, and of the oracle's served (with the idle and the busy
# overhead, see wait_shapes.cpp); then the same shapes made asynchronously (each call an XxxAsync
# of a client whose executor has as many threads as the shape has connections, see
# wait_shapes.cpp), per revision: served in time / answered late / cut after sending / never sent,
# beside the same shape's served from threads. The server-paced shapes (server-...) have the server
# choose each answer's time by the order the attempts arrive, whichever call they belong to, so that
# a call the line does not send hands its answer time to the next (see wait_shapes.cpp).
#
# For each shape on each road, whether the last revision meets the goals: at least 80 % of what the
# oracle serves (idle overhead), at least what the first revision served (on the same road, else
# from threads: a revision without asynchronous members), as many of a second endpoint's calls
# where a shape has one, no call answered late, and no more than 2 % of the calls cut after sending
# that the oracle serves. A storm's callers call again as soon as a call ends, so a line that tells
# sooner the calls it will not serve runs through the storm's calls sooner: a storm's served calls
# are read per second of the time it lasted, the oracle's per second of its own (a storm's cell
# adds both, that time, and how long a call not served took: the median; the oracle's take their
# whole time).
#
#   bench/wait_shapes.sh [--runs=N] [--shape=NAME[,NAME...]] [--only=threads|async] [--async-pool=P]
#                        [--busy=B] [--keep=DIR] NAME=TREE...
#   bench/wait_shapes.sh --from=DIR NAME...
#
# --keep=DIR keeps each run's output in DIR (NAME.RUN); --from=DIR prints the table of the runs kept
# there by one or more such invocations (numbered apart with --first-run=K), building and running
# nothing: runs made side by side on separate cores are summed up as one table. --busy=B runs B busy
# loops beside the programs while they run (on the same cores, under taskset): the shapes under load.
#
# Each TREE is a checkout of this repository (a worktree of an older revision, for example). This
# tree's program and its header are copied into every other TREE's bench/ (over an older copy, so
# that every revision runs the same shapes), and built there with the bench preset restricted to
# one client library (-j3). The asynchronous shapes need the tree's asynchronous members (from
# 3e444bc on) and the velmora-runtime client linked to the program: the script adds that link to an
# older TREE's bench/CMakeLists.txt when it lacks it, and a tree without asynchronous members builds
# the program without those shapes (its column then stays empty); a shape whose calls run in a call
# scope runs only where the tree has call scopes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=5
first_run=1
keep=
from=
busy=0
program_args=()
revisions=()
usage="usage: $0 [--runs=N] [--shape=NAME[,NAME...]] [--only=threads|async] [--async-pool=P] [--busy=B] [--keep=DIR] [--first-run=K] NAME=TREE...
       $0 --from=DIR NAME..."
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs=${arg#--runs=} ;;
    --first-run=*) first_run=${arg#--first-run=} ;;
    --keep=*) keep=${arg#--keep=} ;;
    --from=*) from=${arg#--from=} ;;
    --busy=*) busy=${arg#--busy=} ;;
    --shape=*|--only=*|--async-pool=*) program_args+=("$arg") ;;
    *=*) revisions+=("$arg") ;;
    *) [ -n "$from" ] && revisions+=("$arg=") || { echo "$usage" >&2; exit 2; } ;;
  esac
done
[ ${#revisions[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }

[ -z "$from" ] && for revision in "${revisions[@]}"; do
  tree=${revision#*=}
  if ! [ "$tree/bench" -ef "$here" ]; then
    # Copied only when it differs: runs made side by side from one tree rebuild nothing.
    for file in wait_shapes.cpp CallEnding.h; do cmp -s "$here/$file" "$tree/bench/$file" || cp "$here/$file" "$tree/bench/"; done
    if ! grep -q 'its asynchronous shapes' "$tree/bench/CMakeLists.txt"; then
      printf '%s\n' 'if(TARGET bench_wait_shapes AND TARGET vexa_velmora_runtime)' \
        '  target_link_libraries(bench_wait_shapes PRIVATE vexa_velmora_runtime)  # its asynchronous shapes' \
        'endif()' >>"$tree/bench/CMakeLists.txt"
    fi
  fi
  # Configured once (a build configures again what has changed since): a tree built already is only
  # looked at, by as many runs side by side as there are.
  (cd "$tree" && { grep -qx 'VEXA_CLIENTS:[A-Z]*=velmora-runtime' build/bench/CMakeCache.txt 2>/dev/null ||
                     cmake --preset bench -DVEXA_CLIENTS=velmora-runtime >/dev/null; } &&
     cmake --build build/bench -j3 --target bench_wait_shapes >/dev/null)
done

if [ -n "$from" ]; then
  out=$from
elif [ -n "$keep" ]; then
  out=$keep
  mkdir -p "$out"
else
  out=$(mktemp -d)
fi
busy_loops=()
stop_busy() { [ ${#busy_loops[@]} -eq 0 ] || kill "${busy_loops[@]}" 2>/dev/null || true; }
if [ -z "$from" ] && [ "$runs" -gt 0 ]; then
  for _ in $(seq 1 "$busy"); do
    sh -c 'while :; do :; done' &
    busy_loops+=($!)
  done
fi
trap 'stop_busy; [ -n "$keep" ] || [ -n "$from" ] || rm -rf "$out"' EXIT
[ -n "$from" ] || for run in $(seq "$first_run" $((first_run + runs - 1))); do
  for revision in "${revisions[@]}"; do
    name=${revision%%=*}
    tree=${revision#*=}
    "$tree/build/bench/bench/bench_wait_shapes" "${program_args[@]}" >"$out/$name.$run"
  done
done
stop_busy
busy_loops=()

python3 - "$out" "${revisions[@]%%=*}" <<'PY'
import glob, statistics, sys
out, names = sys.argv[1], sys.argv[2:]
runs = len(glob.glob(f"{out}/{names[0]}.*"))
rows = {}  # shape -> name -> field -> values
order = []
for name in names:
    for path in sorted(glob.glob(f"{out}/{name}.*")):
        for line in open(path):
            words = line.split()
            if words[0] != "shape":
                continue
            shape = words[1]
            if shape not in order:
                order.append(shape)
            fields = dict(zip(words[2::2], map(int, words[3::2])))
            if fields.get("span") and fields.get("oracle-span"):
                # A storm runs through its calls sooner when its line tells sooner the ones it will
                # not serve: what it serves per second of its time, the oracle's in its own.
                fields["rate"] = round(1000 * fields["served"] / fields["span"])
                fields["oracle-rate"] = round(1000 * fields["oracle"] / fields["oracle-span"])
            for field, value in fields.items():
                rows.setdefault(shape, {}).setdefault(name, {}).setdefault(field, []).append(value)
med = lambda values: int(statistics.median(values))
medians = {shape: {name: {field: med(values) for field, values in fields.items()}
                   for name, fields in by_name.items()} for shape, by_name in rows.items()}

def goals(shape, base):
    """What the last revision misses on `shape`: at least 80 % of the idle oracle's served, at
    least what the first revision served (on the same road, else from threads), and no more than
    2 % of the calls cut that the oracle serves. A storm's served are read per second of its time
    where every revision's runs say how long it lasted."""
    last = medians[shape][names[-1]]
    first = medians[shape].get(names[0]) or medians.get(base, {}).get(names[0])
    served = "rate" if "rate" in last and (first is None or "rate" in first) else "served"
    oracle = "oracle-rate" if served == "rate" else "oracle"
    missed = []
    if len(names) > 1 and first is not None and last[served] < first[served]:
        missed.append(f"below {names[0]}")
    if last.get("slow", 0) < (first or {}).get("slow", 0): missed.append(f"fewer slow calls than {names[0]}")
    if last[served] < 0.8 * last[oracle]: missed.append("below 80 % of the oracle")
    if last["lost"] > 0.02 * last["calls"]: missed.append("over 2 % lost")
    if last.get("late", 0) > 0: missed.append("answered late")
    return missed

met = {"threads": 0, "async": 0}

def storm_cell(m):
    """A storm's served a second, its time, how long a call not served took, and the oracle's rate."""
    return " [{rate} per s in {span} ms, a call not served in {not-served-ms} ms; oracle {oracle-rate} per s]".format(**m)

def verdict(shape, base, road):
    """The goals column of `shape` (`base` from threads), counted among the shapes that met them."""
    if names[-1] not in medians[shape]:
        return "not run"
    missed = goals(shape, base)
    met[road] += not missed
    return "met" if not missed else ", ".join(missed)

calls_of = lambda shape: next(m["calls"] for m in medians[shape].values())
thread_shapes = [shape for shape in order if not shape.endswith("@async")]
async_shapes = [shape for shape in order if shape.endswith("@async")]
if thread_shapes:
    print(f"from threads, medians of {runs} interleaved runs: served / cut after sending (of them served by the oracle) /"
          " never sent (oracle's served: idle / busy overhead)")
    print("| shape | calls | " + " | ".join(names) + " | goals |")
    print("|---|---|" + "---|" * len(names) + "---|")
for shape in thread_shapes:
    cells = []
    for name in names:
        m = medians[shape].get(name)
        if m is None:
            cells.append("-")
            continue
        cell = "{served} / {cut} ({lost}) / {unsent} ({oracle} / {oracle-busy})".format(**m)
        if "slow" in m: cell += " [slow {slow}]".format(**m)
        if "slow-kind" in m: cell += " [slow kind {slow-kind}]".format(**m)
        if "scoped" in m: cell += " [scoped {scoped}]".format(**m)
        if "rate" in m: cell += storm_cell(m)
        cells.append(cell)
    print(f"| {shape} | {calls_of(shape)} | " + " | ".join(cells) + " | " + verdict(shape, shape, "threads") + " |")
if async_shapes:
    # Each shape made asynchronously beside the same shape from threads, in the same revision.
    if thread_shapes: print()
    print(f"made asynchronously, medians of {runs} interleaved runs: served in time / answered late / cut after sending"
          " (of them served by the oracle) / never sent (oracle's served: idle / busy overhead) [pool threads];"
          " threads: the same shape's served from threads")
    print("| shape | calls | " + " | ".join(f"{name} | {name} threads" for name in names) + " | goals |")
    print("|---|---|" + "---|---|" * len(names) + "---|")
    for shape in async_shapes:
        base = shape[: -len("@async")]
        cells = []
        for name in names:
            m = medians[shape].get(name)
            threads = medians.get(base, {}).get(name)
            if m is None:
                cells += ["-", str(threads["served"]) if threads else "-"]
                continue
            cell = "{served} / {late} / {cut} ({lost}) / {unsent} ({oracle} / {oracle-busy}) [{pool}]".format(**m)
            if "slow" in m: cell += " [slow {slow}]".format(**m)
            if "slow-kind" in m: cell += " [slow kind {slow-kind}]".format(**m)
            if "scoped" in m: cell += " [scoped {scoped}]".format(**m)
            if "rate" in m: cell += storm_cell(m)
            cells += [cell, str(threads["served"]) if threads else "-"]
        print(f"| {base} | {calls_of(shape)} | " + " | ".join(cells) + " | " + verdict(shape, base, "async") + " |")
print(f"\n{names[-1]} met the goals in {met['threads']} of {len(thread_shapes)} shapes from threads and "
      f"{met['async']} of {len(async_shapes)} made asynchronously")
PY
