#!/usr/bin/env bash
# Builds a libFuzzer target with clang under ASan + UBSan and runs it.
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# Targets: fuzz_bmp (BMP reader), fuzz_png (PNG reader), fuzz_gif (GIF plug-in), fuzz_jpeg,
# fuzz_webp, fuzz_heif, fuzz_tiff (the format plug-ins). The corpus lives in
# fuzz-out/TARGET/corpus (seeded on first run from fuzz/seeds.py); the inputs of
# tests/data/regressions/TARGET are read beside it; crashes land in fuzz-out/TARGET/ (fix
# them, then copy them into tests/data/regressions/TARGET/).
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]}"
seconds="${2:?usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]}"
shift 2

PELLORIA_SETUP_BUILD=0 tools/setup.sh --fuzz build-fuzz -DPELLORIA_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz --target "$target" >&2

out="fuzz-out/$target"
mkdir -p "$out/corpus"
if [ -z "$(ls -A "$out/corpus")" ]; then
    python3 fuzz/seeds.py "$target" "$out/corpus"
fi
corpora=("$out/corpus")
if [ -d "tests/data/regressions/$target" ]; then corpora+=("tests/data/regressions/$target"); fi
# Blocks the libraries keep are theirs to free, not findings of ours.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/library-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "build-fuzz/$target" "${corpora[@]}" -max_total_time="$seconds" -rss_limit_mb=4096 \
    -artifact_prefix="$out/" -print_final_stats=1 "$@"
