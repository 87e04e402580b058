#!/usr/bin/env bash
# Proves that two builds write the same bytes: converts one fixed corpus with each and
# compares every file they write.
#
#   tools/compare-outputs.sh [--keep] BEFORE AFTER
#
# BEFORE and AFTER are each a build folder (one holding pelloria, pelloria-png and the
# plug-ins beside them, such as build/) or a commit (main, HEAD, a commit id), which is
# exported and built once into build-compare/<commit id>/ (kept for the next run).
#
# The corpus (tools/compare-outputs.py) holds BMPs of every depth, bit-field layout, header
# and run-length kind, with and without alpha, files cut short, GIFs, JPEG, WebP, HEIF and
# TIFF files for the plug-ins, and pictures large enough for the parallel deflater; the
# PngSuite (tests/data/pngsuite/png) comes on top for pelloria-png. Each build then
#  - runs pelloria over the corpus under each set of switches below;
#  - runs pelloria-png encode over the corpus and the PngSuite under each option set;
#  - runs pelloria-png decode over the PngSuite and over the files of two encode sets.
# What each run printed and its exit status are kept beside its files and compared too. The
# tIME chunks are cut out of every PNG first: they hold the time of the save. The script
# prints the number of files compared and lists those that differ; it exits with 1 when any
# differ (the work folder is then kept for a look), 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
if [ $# -ne 2 ]; then
    sed -n '2,10s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

# The corpus is written by Debian's command-line encoders, drawn in Python.
tools/install-packages.sh python3 libjpeg-turbo-progs webp libheif-examples libtiff-tools

# Switches of pelloria, one set a line: a name, then the environment and the switches.
pelloria_sets=(
    "default|"
    "c0|/c0"
    "c1|/c1"
    "c2|/c2"
    "c3|/c3"
    "i|/i"
    "c0-i|/c0 /i"
    "c1-i|/c1 /i"
    "c3-i|/c3 /i"
    "strip|/s"
    "one-thread|PELLORIA_THREADS=1"
    "three-threads-c1|PELLORIA_THREADS=3 /c1"
)
# Options of pelloria-png encode, the same way.
encode_sets=(
    "default|"
    "compression-0|--compression 0"
    "compression-2|--compression 2"
    "compression-3|--compression 3"
    "adaptive|--filter adaptive"
    "sub|--filter sub"
    "up|--filter up"
    "average|--filter average"
    "paeth|--filter paeth"
    "interlace|--interlace"
    "interlace-adaptive-c0|--interlace --filter adaptive --compression 0"
    "grayscale|--grayscale"
    "grayscale-interlace-adaptive|--grayscale --interlace --filter adaptive"
    "chunks|--idat-size 256 --comment x --gamma 0.45455 --background 336699 --transparent 00ff00 --phys 2835,2835,1 --time 2001-02-03T04:05:06"
    "inch-one-thread|PELLORIA_THREADS=1 --phys 72,96,2 --compression 3"
)
# The encode sets whose files are decoded again.
decode_sets=(adaptive interlace-adaptive-c0)

# A build folder to use, or the folder a commit is built into.
resolve() {
    local what=$1
    if [ -d "$what" ] && [ -x "$what/pelloria" ] && [ -x "$what/pelloria-png" ]; then
        (cd "$what" && pwd)
        return
    fi
    local commit
    if ! commit=$(git rev-parse --verify --quiet "$what^{commit}"); then
        echo "compare-outputs: $what is neither a build folder nor a commit" >&2
        exit 2
    fi
    local dir="$repo/build-compare/$commit"
    if [ ! -x "$dir/build/pelloria" ] || [ ! -x "$dir/build/pelloria-png" ]; then
        echo "compare-outputs: building $what (${commit:0:12}) in build-compare/" >&2
        # The tree's own layout (sources, and build/ inside them) lets ccache reuse the
        # objects of any other build of the same files.
        rm -rf "$dir"
        mkdir -p "$dir"
        git archive "$commit" | tar -x -C "$dir"
        # The commit's own set-up installs what it needs and configures its build folder; it
        # builds nothing with PELLORIA_SETUP_BUILD=0.
        PELLORIA_SETUP_BUILD=0 "$dir/tools/setup.sh" build >&2
        # The program, the tool and every plug-in beside them; not the tests.
        local plugins
        plugins=$(ninja -C "$dir/build" -t targets all | grep -v ': phony$' |
                  sed -n 's/^\([^/:]*\.spi\): .*/\1/p')
        # shellcheck disable=SC2086
        nice -n 5 cmake --build "$dir/build" --target pelloria pelloria-png $plugins >&2
    fi
    echo "$dir/build"
}

before=$(resolve "$1")
after=$(resolve "$2")

work=$(mktemp -d)
cleanup() { if [ $keep = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

python3 tools/compare-outputs.py corpus "$work/corpus"
mapfile -t corpus < <(cd "$work/corpus" && ls)
suite="$repo/tests/data/pngsuite/png"
mapfile -t pngsuite < <(cd "$suite" && ls -- *.png)
mkdir -p "$work/config" # an empty configuration: no registry, so no plug-in folder of the user's

# split-set SPEC: sets `env_args` and `args` from "name|VAR=value ... switches".
split-set() {
    local words
    read -r -a words <<<"${1#*|}"
    env_args=()
    args=()
    for w in "${words[@]}"; do
        if [[ $w == PELLORIA_*=* ]]; then env_args+=("$w"); else args+=("$w"); fi
    done
}

# The environment of every run: no display (batch mode), the empty configuration, the
# thread count left to the processor unless a set names it.
quiet=(env -u DISPLAY -u WAYLAND_DISPLAY -u PELLORIA_THREADS -u PELLORIA_MAX_PIXELS
       "XDG_CONFIG_HOME=$work/config" LC_ALL=C.UTF-8)

convert-side() {
    local side=$1 bin=$2 out="$work/$1" spec name
    echo "compare-outputs: $side: $bin" >&2
    for spec in "${pelloria_sets[@]}"; do
        name=${spec%%|*}
        split-set "$spec"
        local dir="$out/pelloria/$name"
        mkdir -p "$dir"
        cp -l "$work/corpus/"* "$dir/" 2>/dev/null || cp "$work/corpus/"* "$dir/"
        local status=0
        (cd "$dir" && "${quiet[@]}" "${env_args[@]}" "$bin/pelloria" "${args[@]}" "${corpus[@]}" \
             >run.log 2>&1) || status=$?
        echo "exit status $status" >>"$dir/run.log"
        (cd "$dir" && rm -f -- "${corpus[@]}")
    done
    for spec in "${encode_sets[@]}"; do
        name=${spec%%|*}
        split-set "$spec"
        local dir="$out/encode/$name" input status
        mkdir -p "$dir"
        for input in "${corpus[@]/#/corpus/}" "${pngsuite[@]/#/pngsuite/}"; do
            status=0
            local from="$work" base=${input##*/}
            [[ $input == pngsuite/* ]] && from=${suite%/png}
            (cd "$from" && "${quiet[@]}" "${env_args[@]}" "$bin/pelloria-png" encode \
                 "${input/#pngsuite/png}" "$dir/${base%.*}.png" "${args[@]}" \
                 >"$dir/${base%.*}.log" 2>&1) || status=$?
            echo "exit status $status" >>"$dir/${base%.*}.log"
        done
    done
    local from
    for from in "$suite" "${decode_sets[@]/#/$out/encode/}"; do
        local dir="$out/decode/${from##*/}" file status
        mkdir -p "$dir"
        for file in "$from"/*.png; do
            status=0
            local base=${file##*/}
            (cd "$from" && "${quiet[@]}" "$bin/pelloria-png" decode "$base" "$dir/${base%.png}.pam" \
                 >"$dir/${base%.png}.txt" 2>&1) || status=$?
            echo "exit status $status" >>"$dir/${base%.png}.txt"
        done
    done
    find "$out" -name '*.png' -print0 | xargs -0 -r python3 tools/compare-outputs.py strip-time
}

# The two sides run side by side: each is one process at a time.
convert-side before "$before" &
side=$!
convert-side after "$after"
wait $side

# Every file of either side, compared with its namesake on the other.
mapfile -t files < <( (cd "$work/before" && find . -type f; cd "$work/after" && find . -type f) |
                     sort -u)
differ=()
for f in "${files[@]}"; do
    cmp -s -- "$work/before/$f" "$work/after/$f" || differ+=("${f#./}")
done
pngs=$(find "$work/before" -name '*.png' | wc -l)
for f in "${differ[@]:0:50}"; do echo "differs: $f"; done
((${#differ[@]} <= 50)) || echo "... and $((${#differ[@]} - 50)) more"
echo "compare-outputs: ${#files[@]} files compared ($pngs PNG files), ${#differ[@]} differ"
if ((pngs == 0)); then
    echo "compare-outputs: the builds wrote no PNG at all" >&2
    keep=1
    exit 1
fi
if ((${#differ[@]})); then
    keep=1
    echo "compare-outputs: the files are kept in $work" >&2
    exit 1
fi
