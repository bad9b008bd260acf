#!/usr/bin/env bash
# Renders the bundle icons from icons/source/brivel-mark.svg. Run by hand after changing the
# artwork and commit the results; the build only embeds icons/icon.ico.
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils), ImageMagick and python3.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/icons/source/brivel-mark.svg"
out="$root/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$src" -o "$work/$size.png"
  # Raw straight-alpha RGBA for the icon writer below.
  convert "$work/$size.png" -depth 8 "rgba:$work/$size.rgba"
done

cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"

png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" \
  "$work/256.png" "$work/512.png" >/dev/null

# The .ico holds every image as a 32-bit bitmap with its AND mask, 256 included: the
# framework's icon reader takes bitmaps only (tools default to PNG for 256).
python3 - "$work" "$out/icon.ico" <<'PY'
import struct, sys

work, dest = sys.argv[1], sys.argv[2]
order = [32, 16, 24, 48, 64, 256]

def bitmap(size):
    rgba = open(f"{work}/{size}.rgba", "rb").read()
    assert len(rgba) == size * size * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    color = bytearray()
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in range(size - 1, -1, -1):  # bitmaps are stored bottom-up
        line = rgba[row * size * 4:(row + 1) * size * 4]
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = line[x * 4:x * 4 + 4]
            color += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    data = header + bytes(color) + bytes(mask)
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(data) - 40, 0, 0, 0, 0) + data[40:]

images = [bitmap(s) for s in order]
out = struct.pack("<HHH", 0, 1, len(order))
offset = 6 + 16 * len(order)
for size, img in zip(order, images):
    dim = 0 if size >= 256 else size
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(img), offset)
    offset += len(img)
out += b"".join(images)
open(dest, "wb").write(out)
PY

echo "icons written to $out"
