#!/usr/bin/env bash
# What running the plug-ins in a decoder process costs: this tree's pelloria as it runs by
# default (plug-ins in the decoder process) against the same program with
# PELLORIA_PLUGINS_IN_PROCESS=1 and against a BASELINE commit's pelloria (default: main, whose
# plug-ins run in the program), interleaved, on 500 small GIFs in one run, one 4000 × 3000
# JPEG and one 12-megapixel HEIC. Prints the median wall seconds, their ratios against the
# baseline, and the peak memory of the program and its decoder process together (sampled
# proportional set sizes) against the baseline's.
#   bench/decoder.sh [runs] [BASELINE]      (default 7 runs, main)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
baseline="${2:-main}"

tools/install-packages.sh imagemagick libheif-examples python3

PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench build-bench -DCMAKE_BUILD_TYPE=Release
cmake -S . -B build-bench -DPELLORIA_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target pelloria ifgif ifjpeg ifheif make_bench_jpeg >&2
bin="$PWD/build-bench"
. bench/baseline.sh
build_baseline "$baseline" ifgif ifjpeg ifheif

# The pictures, made once and kept: encoding a 12-megapixel HEIC takes minutes.
inputs="$bin/decoder-inputs"
mkdir -p "$inputs"
[ -s "$inputs/photo.jpg" ] || "$bin/make_bench_jpeg" "$inputs/photo.jpg"
[ -s "$inputs/photo.heic" ] || heif-enc -q 60 "$inputs/photo.jpg" -o "$inputs/photo.heic" >&2
[ -s "$inputs/small.gif" ] || convert -size 96x64 plasma:fractal -colors 64 "$inputs/small.gif"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command and prints "wall_seconds peak_kib cpu_seconds": the peak is the largest sum, over the
# program and its children, of the proportional set size (Pss: a page shared by the two
# processes, the region that carries the pictures, counts once), sampled as they run.
cat > "$work/measure.py" <<'EOF'
import resource, subprocess, sys, time

def pss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []

start = time.monotonic()
process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while process.poll() is None:
    peak = max(peak, sum(pss(pid) for pid in [process.pid] + children(process.pid)))
    time.sleep(0.005)
wall = time.monotonic() - start
if process.returncode != 0:
    sys.exit(f"exit status {process.returncode}")
# Processor seconds of the program and the decoder process it waited for.
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.4f} {peak} {usage.ru_utime + usage.ru_stime:.4f}")
EOF

gifs=()
for ((n = 0; n < 500; n++)); do gifs+=("g$n.gif"); done
cases=(gifs photo.jpg photo.heic)
tools=(apart inprocess baseline)

# run TOOL CASE -> appends "seconds peak_kib cpu_seconds" to $work/TOOL-CASE.txt
run() {
    local tool=$1 case=$2 dir="$work/$1"
    rm -rf "$dir"
    mkdir -p "$dir"
    local names=()
    if [ "$case" = gifs ]; then
        for g in "${gifs[@]}"; do cp "$inputs/small.gif" "$dir/$g"; done
        names=("${gifs[@]}")
    else
        cp "$inputs/$case" "$dir/$case"
        names=("$case")
    fi
    local env=(env -u DISPLAY -u WAYLAND_DISPLAY -u PELLORIA_PLUGINS_IN_PROCESS
               XDG_CONFIG_HOME="$work/config")
    case $tool in
    apart) cmd=("${env[@]}" "$bin/pelloria") ;;
    inprocess) cmd=("${env[@]}" PELLORIA_PLUGINS_IN_PROCESS=1 "$bin/pelloria") ;;
    baseline) cmd=("${env[@]}" "$base/pelloria") ;;
    esac
    (cd "$dir" && python3 "$work/measure.py" "${cmd[@]}" "${names[@]}") >> "$work/$tool-$case.txt" ||
        { echo "$tool did not convert $case" >&2; exit 1; }
    [ -s "$dir/${names[0]%.*}.png" ] || { echo "$tool wrote no PNG for $case" >&2; exit 1; }
}

for ((i = 0; i < runs; i++)); do
    for case in "${cases[@]}"; do
        for tool in "${tools[@]}"; do run "$tool" "$case"; done
    done
done

. bench/medians.sh
echo "Median wall seconds of $runs interleaved runs: apart = plug-ins in the decoder process"
echo "(the default), in = PELLORIA_PLUGINS_IN_PROCESS=1, base = $baseline's program; peak MiB:"
echo "the largest of the runs, program and decoder process together; cpu: median processor"
echo "seconds (user + system) of both processes, apart against base."
printf '%-11s %8s %8s %8s %10s %8s %9s %9s %10s %8s\n' case apart in base apart/base in/base \
    "peak MiB" "base MiB" "peak-base" "cpu a/b"
for case in "${cases[@]}"; do
    a=$(field "apart-$case" 1 | median)
    p=$(field "inprocess-$case" 1 | median)
    b=$(field "baseline-$case" 1 | median)
    ar=$(field "apart-$case" 2 | sort -n | tail -1)
    br=$(field "baseline-$case" 2 | sort -n | tail -1)
    ac=$(field "apart-$case" 3 | median)
    bc=$(field "baseline-$case" 3 | median)
    awk -v c="$case" -v a="$a" -v p="$p" -v b="$b" -v ar="$ar" -v br="$br" -v ac="$ac" \
        -v bc="$bc" 'BEGIN {
        printf "%-11s %7.3fs %7.3fs %7.3fs %10.3f %8.3f %9.1f %9.1f %+10.1f %8.3f\n", c, a, p,
               b, (b > 0 ? a / b : 0), (b > 0 ? p / b : 0), ar / 1024, br / 1024,
               (ar - br) / 1024, (bc > 0 ? ac / bc : 0) }'
done
