#!/usr/bin/env bash
# Draws the application icon (the same picture as zorv-upload-portal.svg) in
# every size the window and the desktop need, with ImageMagick's own drawing
# primitives, so no SVG renderer is needed. Run it after changing the picture;
# the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p png
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
/usr/bin/convert -size 512x512 xc:none \
  -fill '#1e3a8a' -draw 'roundrectangle 16,16 495,495 104,104' \
  -fill '#2563eb' -draw 'roundrectangle 40,40 471,471 84,84' \
  -fill '#ffffff' -draw 'polygon 256,96 392,248 300,248 300,352 212,352 212,248 120,248' \
  -fill '#ffffff' -draw 'roundrectangle 120,384 391,423 20,20' \
  "PNG32:$master"
for size in 16 24 32 48 64 128 256; do
  /usr/bin/convert "$master" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:png/${size}x${size}.png"
done
