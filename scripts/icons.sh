#!/usr/bin/env bash
# Draws the hicolor PNG icons of the menu entry from the 32-pixel icon ui/desktop/zenfo.png (which
# is ui/desktop/zenfo.svg drawn on its own pixel grid) into ui/desktop/hicolor/. Whole multiples
# are scaled pixel for pixel so the pixel-art icon stays sharp; smaller and in-between sizes are
# averaged. The pictures are kept in the tree, so a build needs no drawing tool.
#   scripts/icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${ICON_PACKAGES[@]}"

source_png=ui/desktop/zenfo.png
for size in 16 22 24 32 48 64 128 256; do
  dir="ui/desktop/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  if [ $((size % 32)) -eq 0 ]; then
    filter=point
  else
    filter=box
  fi
  # -strip and a fixed PNG time keep the files the same from run to run.
  convert "$source_png" -filter "$filter" -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "$dir/zenfo.png"
done
echo "icons: ui/desktop/hicolor/"
