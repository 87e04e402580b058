#!/usr/bin/env bash
# Builds the benchmarks in Release in their own folder (build-bench/), runs each of them and
# prints, for every picture and setting, our time divided by each peer's from the same run
# (CPU time, medians of the repetitions, run interleaved so that machine noise falls on all
# alike),
# with the output sizes where a benchmark reports them.
#   bench/run.sh [repetitions (default 3)] [benchmark name filter (regex, default all)]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
repetitions="${1:-3}"
filter="${2:-.}"

if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
mapfile -t benches < <(ninja -C "$dir" -t targets all | sed -n 's/^\([a-z_]*_bench\): CXX_EXECUTABLE_LINKER.*/\1/p' | sort -u)
if ((${#benches[@]} == 0)); then
    echo "run.sh: no benchmark targets in $dir" >&2
    exit 1
fi
cmake --build "$dir" --target "${benches[@]}" -j 2 >/dev/null

results=()
for bench in "${benches[@]}"; do
    out="$dir/$bench.json"
    "$dir/$bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        --benchmark_out="$out" --benchmark_out_format=json >&2
    results+=("$out")
done

python3 - "${results[@]}" <<'EOF'
import json, sys
from collections import OrderedDict

# Names are <Kind>/<who>/<rest...>: ours is compared with every other "who" of the same rest.
groups = OrderedDict()
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        continue  # nothing of it matched the filter
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        # Drop the option parts Google Benchmark appends ("min_time:1.000", "real_time").
        parts = [p for p in b.get("run_name", b["name"]).split("/")
                 if ":" not in p and p != "real_time"]
        if len(parts) < 3:
            continue
        key = "/".join([parts[0]] + parts[2:])
        groups.setdefault(key, OrderedDict())[parts[1]] = b

print()
print("CPU time of the benchmark thread (median); ours/who < 1 means ours is faster.")
print(f"{'benchmark':32} {'who':8} {'ms':>10} {'ours/who':>9} {'bytes':>12}")
for key in sorted(groups):
    row = groups[key]
    if "ours" not in row:
        continue
    row = OrderedDict(sorted(row.items(), key=lambda item: (item[0] != "ours", item[0])))
    ours = row["ours"]["cpu_time"]
    for who, b in row.items():
        ratio = "" if who == "ours" else f"{ours / b['cpu_time']:9.3f}"
        size = b.get("bytes")
        size = f"{int(size):12d}" if size is not None else ""
        print(f"{key:32} {who:8} {b['cpu_time']:10.2f} {ratio:>9} {size}")
EOF
