#!/usr/bin/env bash
# Draws the Morvane logo (a white "M" mountain on a rounded teal square) and packs
# icon.ico with PNG-compressed 16, 24, 32, 48, 64 and 256 px images.
# Needs ImageMagick and python3; the output is committed, so builds do not run this.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Drawn at 1024 px and scaled down so the small sizes stay smooth.
/usr/bin/convert -size 1024x1024 xc:none \
  -fill '#0f766e' -draw 'roundrectangle 32,32 991,991 200,200' \
  -fill '#14b8a6' -draw 'polygon 32,700 300,420 520,640 740,360 991,640 991,791 32,791' \
  -fill white -draw 'polygon 200,800 200,250 330,250 512,520 694,250 824,250 824,800 700,800 700,470 540,700 484,700 324,470 324,800' \
  "$work/master.png"

sizes=(16 24 32 48 64 256)
for s in "${sizes[@]}"; do
  /usr/bin/convert "$work/master.png" -filter Lanczos -resize "${s}x${s}" \
    -define png:color-type=6 -strip "PNG32:$work/$s.png"
  cp "$work/$s.png" "icon-$s.png"
done

python3 - "$work" "${sizes[@]}" <<'PY'
import struct, sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = [open(f"{work}/{s}.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for s, data in zip(sizes, images):
    dim = 0 if s >= 256 else s  # 0 means 256 in an icon directory
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("icon.ico", "wb") as f:
    f.write(header + entries + b"".join(images))
PY
