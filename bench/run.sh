#!/usr/bin/env bash
# Builds the benchmarks in Release in their own folder (build-bench/), runs each of them and
# prints, for every picture and setting, our time divided by each peer's from the same run
# (medians of the repetitions, run interleaved so that machine noise falls on all alike; wall
# time where ours may use worker threads, else CPU time), with the output sizes where a
# benchmark reports them.
#   bench/run.sh [repetitions (default 3)] [benchmark name filter (regex, default all)]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
repetitions="${1:-3}"
filter="${2:-.}"

# Benchmarks are built only on request (PELLORIA_BUILD_BENCH), Release in their own folder,
# without the tests. Configured every time, so that a folder made before the option existed
# gets it too.
PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench "$dir" -DCMAKE_BUILD_TYPE=Release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLORIA_BUILD_BENCH=ON >/dev/null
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

# Names are <Kind>/<who>/<rest...>: ours ("ours", and "ours-1t" where ours runs on one thread
# too) is compared with every other "who" of the same rest. Benchmarks measured in wall time
# (".../real_time": ours may use several threads) are compared by it, the others by the CPU
# time of the benchmark thread.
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
        name = b.get("run_name", b["name"])
        # Drop the option parts Google Benchmark appends ("min_time:1.000", "real_time").
        parts = [p for p in name.split("/") if ":" not in p and p != "real_time"]
        if len(parts) < 3:
            continue
        wall = name.endswith("/real_time")
        b["time"] = b["real_time"] if wall else b["cpu_time"]
        b["clock"] = "wall" if wall else "cpu"
        key = "/".join([parts[0]] + parts[2:])
        groups.setdefault(key, OrderedDict())[parts[1]] = b

print()
print("Median time (wall, or CPU of the benchmark thread); ours/who < 1 means ours is faster;")
print("1t/who: ours on one thread.")
print(f"{'benchmark':32} {'who':8} {'clock':>5} {'ms':>10} {'ours/who':>9} {'1t/who':>9} {'bytes':>12}")
for key in sorted(groups):
    row = groups[key]
    if "ours" not in row:
        continue
    order = lambda item: (item[0] != "ours", item[0] != "ours-1t", item[0])
    row = OrderedDict(sorted(row.items(), key=order))
    ours = row["ours"]["time"]
    single = row["ours-1t"]["time"] if "ours-1t" in row else None
    for who, b in row.items():
        ratio = "" if who == "ours" else f"{ours / b['time']:9.3f}"
        ratio1 = "" if single is None or who.startswith("ours") else f"{single / b['time']:9.3f}"
        size = b.get("bytes")
        size = f"{int(size):12d}" if size is not None else ""
        print(f"{key:32} {who:8} {b['clock']:>5} {b['time']:10.2f} {ratio:>9} {ratio1:>9} {size}")
EOF
