#!/usr/bin/env bash
# Draws the hicolor PNG icons of the menu entry into ui/desktop/hicolor/. Up to 64 pixels they come
# from the 32-pixel icon ui/desktop/zenfo.png (which is ui/desktop/zenfo.svg drawn on its own pixel
# grid): whole multiples are scaled pixel for pixel so the pixel-art icon stays sharp, smaller and
# in-between sizes are averaged. The large sizes (128 and 256) are drawn from the vector drawing
# made for them, ui/desktop/zenfo-large.svg, which is also the scalable icon. The pictures are
# kept in the tree, so a build needs no drawing tool.
#   scripts/icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${ICON_PACKAGES[@]}"

source_png=ui/desktop/zenfo.png
for size in 16 22 24 32 48 64 128 256; do
  dir="ui/desktop/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  if [ "$size" -ge 128 ]; then
    rsvg-convert -w "$size" -h "$size" ui/desktop/zenfo-large.svg |
      convert png:- -strip -define png:exclude-chunks=date,time "$dir/zenfo.png"
    continue
  fi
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
