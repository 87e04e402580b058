#!/usr/bin/env bash
# The /o benchmark: pelloria /o against optipng -o2, pngcrush -brute and ImageMagick's
# default PNG on the corpus of bench/optimize/corpus (photos from JPEG, screenshots, palette
# art, gray scans, pictures with alpha; bench/optimize/make-corpus.sh draws it). optipng and
# pngcrush work on the PNG that pelloria writes by default (the file a user would hand them);
# pelloria /o and ImageMagick start from the source itself, reading it included. Every file
# is converted by every tool once a round, the rounds interleaved; the table gives per class
# the summed sizes and the summed median wall times as ratios ours / theirs, and the same
# for the whole corpus. Every file pelloria /o writes is checked with pngcheck and its
# pixels compared with the default PNG's.
#   bench/optimize.sh [rounds]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
tools/install-packages.sh optipng pngcrush imagemagick pngcheck time

PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench build-bench -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench --target pelloria pelloria-png ifjpeg ifgif ifwebp >&2
bin="$PWD/build-bench"
corpus="$PWD/bench/optimize/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quiet=(env -u DISPLAY -u WAYLAND_DISPLAY -u PELLORIA_THREADS)

# The default PNGs, the starting point of optipng and pngcrush.
mkdir -p "$work/default"
cp "$corpus"/* "$work/default/"
"${quiet[@]}" "$bin/pelloria" "$work/default"/*
names=()
for f in "$corpus"/*; do names+=("$(basename "${f%.*}")"); done

# run TOOL NAME -> appends "wall cpu bytes" to $work/TOOL-NAME.txt
run() {
    local tool=$1 name=$2 dir="$work/$1"
    local source=$(basename "$corpus/$name".*)
    mkdir -p "$dir"
    rm -f "$dir"/*
    local out="$dir/$name.png"
    case $tool in
    ours)
        cp "$corpus/$source" "$dir/"
        cmd=("${quiet[@]}" "$bin/pelloria" /o "$dir/$source")
        ;;
    optipng)
        cp "$work/default/$name.png" "$out"
        cmd=(optipng -quiet -o2 "$out")
        ;;
    pngcrush) cmd=(pngcrush -q -brute "$work/default/$name.png" "$out") ;;
    imagemagick) cmd=(convert "$corpus/$source" "$out") ;;
    esac
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>&1
    [ -s "$out" ] || { echo "$tool wrote nothing for $name" >&2; exit 1; }
    if [ "$tool" = ours ] && [ ! -s "$work/checked-$name" ]; then
        pngcheck -q "$out" >&2 || { echo "pngcheck refuses /o's $name.png" >&2; exit 1; }
        differ=$(compare -metric AE "$out" "$work/default/$name.png" null: 2>&1 || true)
        [ "$differ" = 0 ] || { echo "/o changed $differ pixels of $name" >&2; exit 1; }
        echo ok > "$work/checked-$name"
    fi
    read -r wall user system < "$work/time.txt"
    echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') $(stat -c %s "$out")" \
        >> "$work/$tool-$name.txt"
}

tools=(ours optipng pngcrush imagemagick)
for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
        for tool in "${tools[@]}"; do run "$tool" "$name"; done
    done
    echo "round $((r + 1)) of $rounds done" >&2
done

python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import os, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
tools = ["ours", "optipng", "pngcrush", "imagemagick"]
def load(tool, name):
    rows = [l.split() for l in open(os.path.join(work, f"{tool}-{name}.txt"))]
    return (statistics.median(float(r[0]) for r in rows),
            statistics.median(float(r[1]) for r in rows), int(rows[-1][2]))
classes = {}
for name in names:
    c = classes.setdefault(name.split("-")[0], {t: [0.0, 0.0, 0] for t in tools + ["default"]})
    c["default"][2] += os.path.getsize(os.path.join(work, "default", name + ".png"))
    for t in tools:
        wall, cpu, size = load(t, name)
        c[t][0] += wall; c[t][1] += cpu; c[t][2] += size
total = {t: [sum(c[t][i] for c in classes.values()) for i in range(3)]
         for t in tools + ["default"]}
print(f"{len(names)} files, {rounds} interleaved rounds; sizes summed, wall times summed from "
      "each file's median. Ratios: ours (pelloria /o) / theirs.")
print(f"{'class':<11} {'files':>5} {'default':>9} {'ours':>9} "
      f"{'size/opt':>8} {'/crush':>7} {'/IM':>6} {'time/opt':>8} {'/crush':>7} {'/IM':>6} "
      f"{'cpu/opt':>7}")
for name, c in list(sorted(classes.items())) + [("all", total)]:
    n = len(names) if name == "all" else sum(1 for x in names if x.startswith(name + "-"))
    o = c["ours"]
    print(f"{name:<11} {n:>5} {c['default'][2]/1e3:>8.0f}K {o[2]/1e3:>8.0f}K "
          f"{o[2]/c['optipng'][2]:>8.3f} {o[2]/c['pngcrush'][2]:>7.3f} "
          f"{o[2]/c['imagemagick'][2]:>6.3f} {o[0]/c['optipng'][0]:>8.3f} "
          f"{o[0]/c['pngcrush'][0]:>7.3f} {o[0]/c['imagemagick'][0]:>6.3f} "
          f"{o[1]/c['optipng'][1]:>7.3f}")
print("\nwall seconds summed: " + ", ".join(f"{t} {total[t][0]:.2f}" for t in tools))
print("sizes summed: " + ", ".join(f"{t} {total[t][2]}" for t in tools + ["default"]))
PY
