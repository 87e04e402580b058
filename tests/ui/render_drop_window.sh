#!/usr/bin/env bash
# Renders the drop window in icon mode and about mode offscreen into PNG files, written by
# our own encoder, and checks that the Japanese texts have a font with their characters.
#   tests/ui/render_drop_window.sh <build-dir> [output-folder]
set -euo pipefail
build="${1:?usage: render_drop_window.sh <build-dir> [output-folder]}"
out="${2:-$build/ui-render}"
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$out/config" "$build/render_drop_window" "$out"
for f in icon-mode about-mode; do
    test -s "$out/$f.png" || { echo "render: $out/$f.png missing" >&2; exit 1; }
done
echo "render: $out/icon-mode.png $out/about-mode.png"
