# Sourced by the whole-process benchmarks: build_baseline REF [TARGETS...] builds the
# program of commit REF (main, for one) from its own sources in Release, into
# build-bench-base/<commit id>/ (kept for the next run), with the plug-ins named, and sets
# `commit` to the commit's id and `base` to the folder of its program.
build_baseline() {
    local ref=$1
    shift
    commit=$(git rev-parse --verify "$ref^{commit}")
    base="$PWD/build-bench-base/$commit"
    if [ ! -x "$base/build/pelloria" ]; then
        rm -rf "$base"
        mkdir -p "$base"
        git archive "$commit" | tar -x -C "$base"
        PELLORIA_SETUP_BUILD=0 "$base/tools/setup.sh" build -DCMAKE_BUILD_TYPE=Release >&2
    fi
    # Plug-ins a later benchmark needs are built into the kept folder too.
    nice -n 5 cmake --build "$base/build" --target pelloria "$@" >&2
    base="$base/build"
}
