#!/usr/bin/env bash
# Builds every fuzz target as fuzz/run.sh does (clang, libFuzzer, ASan + UBSan) and replays
# each target's seeds and kept regressions once, without fuzzing: proof, in CI, that the
# targets still build under clang and still take their inputs. GCC, which the other builds
# use, lets through constructs clang refuses, so only a clang build shows those.
#   fuzz/check.sh [build-dir]      (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-fuzz}"
targets=(fuzz_bmp fuzz_png fuzz_gif fuzz_jpeg fuzz_webp fuzz_heif fuzz_tiff)

PELLORIA_SETUP_BUILD=0 tools/setup.sh --fuzz "$dir" -DPELLORIA_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" --target "${targets[@]}"

export LSAN_OPTIONS="suppressions=$PWD/fuzz/library-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
for target in "${targets[@]}"; do
    mkdir -p "$seeds/$target"
    python3 fuzz/seeds.py "$target" "$seeds/$target"
    inputs=("$seeds/$target")
    if [ -d "tests/data/regressions/$target" ]; then inputs+=("tests/data/regressions/$target"); fi
    # -runs=0: every input is read once while the corpus is loaded, and nothing more.
    "$dir/$target" "${inputs[@]}" -runs=0 -rss_limit_mb=4096 >"$seeds/$target.log" 2>&1 ||
        { tail -40 "$seeds/$target.log" >&2; echo "fuzz: $target failed" >&2; exit 1; }
    echo "fuzz: $target $(grep -c . <(find "${inputs[@]}" -type f)) inputs, no fault"
done
