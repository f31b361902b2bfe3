#!/usr/bin/env bash
# Generates the codec test corpus into OUTDIR: good JPEG and PNG files of every
# flavour the codecs handle, the eight EXIF orientations, metadata carriers,
# and damaged or hostile files. Needs ImageMagick, libjpeg-turbo-progs,
# exiftool and python3.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
cd "$out"

# A shim may stand in for ImageMagick on PATH; the real tools live in /usr/bin.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in "$convert" wrjpgcom exiftool python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

im() { "$convert" "$@"; }
exif() { exiftool -q -q -overwrite_original "$@"; }
# No date/time chunks, so PNG text tests see only the chunks written here.
png_opts=(-strip -define 'png:exclude-chunks=date,time')

# ---------------------------------------------------------------- JPEG
im rose: -strip -quality 90 jpeg-baseline.jpg
im rose: -strip -quality 85 -sampling-factor 2x2 jpeg-420.jpg
im rose: -strip -quality 90 -interlace JPEG jpeg-progressive.jpg
im rose: -strip -colorspace Gray -quality 90 jpeg-grey.jpg
# ImageMagick stores CMYK as YCCK (Adobe transform 2); plain Adobe CMYK files
# are written by the tests themselves through libjpeg.
im rose: -strip -colorspace CMYK -quality 90 jpeg-ycck.jpg
wrjpgcom -comment "Pixmere test comment" jpeg-baseline.jpg > jpeg-comment.jpg
# Red to blue downwards, green growing to the left: a wrong scale or row
# order shows in both directions.
im -size 6000x4000 gradient:red-blue \( -size 4000x6000 gradient:black-lime -rotate 90 \) \
   -compose plus -composite -quality 40 jpeg-big.jpg

im rose: -strip -units PixelsPerInch -density 72x144 -quality 90 jpeg-dpi-inch.jpg
im rose: -strip -units PixelsPerCentimeter -density 40 -quality 90 jpeg-dpi-cm.jpg
cp jpeg-baseline.jpg jpeg-dpi-exif.jpg
exif -JFIF:all= -XResolution=200 -YResolution=300 -ResolutionUnit=inches jpeg-dpi-exif.jpg

cp jpeg-baseline.jpg jpeg-meta.jpg
exif -XMP-dc:Title="Pixmere XMP title" -IPTC:Keywords=pixmere -IPTC:ObjectName=rose \
     -EXIF:Artist="Pixmere" jpeg-meta.jpg

# An RGB ICC profile large enough to need two APP2 segments in a JPEG.
python3 - <<'EOF'
import struct

def tag_xyz(x, y, z):
    f = lambda v: struct.pack('>i', round(v * 65536))
    return b'XYZ \0\0\0\0' + f(x) + f(y) + f(z)

def tag_curve(gamma):
    return b'curv\0\0\0\0' + struct.pack('>IH', 1, round(gamma * 256)) + b'\0\0'

def tag_desc(text):
    t = text.encode('ascii') + b'\0'
    return b'desc\0\0\0\0' + struct.pack('>I', len(t)) + t + b'\0' * 11 + b'\0' * 67

tags = [
    (b'desc', tag_desc('Pixmere test RGB')),
    (b'wtpt', tag_xyz(0.9642, 1.0, 0.8249)),
    (b'rXYZ', tag_xyz(0.4361, 0.2225, 0.0139)),
    (b'gXYZ', tag_xyz(0.3851, 0.7169, 0.0971)),
    (b'bXYZ', tag_xyz(0.1431, 0.0606, 0.7141)),
    (b'rTRC', tag_curve(2.2)),
    (b'gTRC', tag_curve(2.2)),
    (b'bTRC', tag_curve(2.2)),
    (b'cprt', b'text\0\0\0\0' + b'No copyright, test data\0'),
    # Private padding tag: pushes the profile past one JPEG segment.
    (b'zpad', b'zpad\0\0\0\0' + bytes(i * 7 % 251 for i in range(90000))),
]
offset = 128 + 4 + 12 * len(tags)
table, data = b'', b''
for sig, body in tags:
    while (offset + len(data)) % 4:
        data += b'\0'
    table += sig + struct.pack('>II', offset + len(data), len(body))
    data += body
body = struct.pack('>I', len(tags)) + table + data
size = 128 + len(body)
header = struct.pack('>I', size) + b'none' + bytes([2, 0x10, 0, 0]) + b'mntrRGB XYZ '
header += bytes(12) + b'acsp' + b'APPL' + bytes(4) + b'none' + b'none' + bytes(8)
header += struct.pack('>I', 0) + tag_xyz(0.9642, 1.0, 0.8249)[8:] + b'none'
header += bytes(128 - len(header))
open('test.icc', 'wb').write(header + body)
EOF
cp jpeg-baseline.jpg jpeg-icc.jpg
exif "-ICC_Profile<=test.icc" jpeg-icc.jpg

# EXIF orientation N: store the upright picture (red block top-left) with the
# inverse of the transform a viewer applies for N, then tag it. Odd tags use
# big-endian EXIF, even ones little-endian.
im -size 40x24 xc:white -fill red -draw 'rectangle 0,0 15,7' \
   -fill blue -draw 'rectangle 32,16 39,23' -strip upright.png
inverse=("" "" "-flop" "-rotate 180" "-flip" "-transpose" "-rotate 270" "-transverse" "-rotate 90")
for n in 1 2 3 4 5 6 7 8; do
    f=jpeg-orient-$n.jpg
    # shellcheck disable=SC2086  # the transform is two words
    im upright.png ${inverse[$n]} -quality 95 -sampling-factor 1x1 "$f"
    order=Big-endian
    [ $((n % 2)) -eq 0 ] && order=Little-endian
    exif -n -ExifByteOrder="$order" -Orientation#=$n "$f"
done

# ---------------------------------------------------------------- PNG
im rose: "${png_opts[@]}" PNG24:png-rgb.png
im rose: "${png_opts[@]}" \( -size 70x46 gradient:white-black \) -alpha off \
   -compose copy_opacity -composite PNG32:png-rgba.png
im rose: "${png_opts[@]}" -colors 64 PNG8:png-palette.png
im rose: "${png_opts[@]}" -colors 2 -define png:bit-depth=1 -define png:color-type=3 png-palette-1bit.png
im -size 40x30 xc:none -fill red -draw 'rectangle 5,5 20,20' -fill blue -draw 'circle 30,20 35,25' \
   "${png_opts[@]}" PNG8:png-palette-trns.png
im rose: "${png_opts[@]}" -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 png-grey.png
im rose: "${png_opts[@]}" -colorspace Gray -define png:color-type=0 -define png:bit-depth=4 png-grey4.png
im png-rgba.png "${png_opts[@]}" -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 png-greyalpha.png
# Resizing at 16 bits gives values that are not multiples of 257, so the
# 16 to 8 bit reduction really has to round.
im rose: -resize 140x92 "${png_opts[@]}" -depth 16 PNG48:png-rgb16.png
im rose: -resize 140x92 "${png_opts[@]}" -colorspace Gray -depth 16 \
   -define png:color-type=0 -define png:bit-depth=16 png-grey16.png
im png-rgba.png -resize 140x92 "${png_opts[@]}" -depth 16 PNG64:png-rgba16.png
im png-rgba.png "${png_opts[@]}" -interlace PNG PNG32:png-interlaced.png
# -strip would drop pHYs too.
im rose: -define png:exclude-chunks=date,time -units PixelsPerInch -density 300 PNG24:png-phys.png
cp png-rgb.png png-exif.png
exif -n -Orientation#=6 png-exif.png

# Chunk surgery on PNGs: text chunks (one after IDAT), an iCCP profile, and
# the bad files below.
python3 - <<'EOF'
import struct, zlib

def chunks(data):
    pos, out = 8, []
    while pos < len(data):
        length, = struct.unpack('>I', data[pos:pos + 4])
        out.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return out

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def assemble(parts):
    return b'\x89PNG\r\n\x1a\n' + b''.join(chunk(k, b) for k, b in parts)

def insert(src, dst, before, after):
    parts = chunks(open(src, 'rb').read())
    i = next(n for n, (k, _) in enumerate(parts) if k == b'IDAT')
    parts[i:i] = before
    parts[-1:-1] = after
    open(dst, 'wb').write(assemble(parts))

text_before = [
    (b'tEXt', b'Title\0' + 'Caf\u00e9 au lait'.encode('latin-1')),
    (b'zTXt', b'Comment\0\0' + zlib.compress('Gr\u00fc\u00dfe, zipped'.encode('latin-1'))),
    (b'iTXt', b'Description\0\0\0en\0Beschreibung\0' + 'Stra\u00dfe \u2713 \u65e5\u672c'.encode('utf-8')),
    (b'iTXt', b'Software\0\1\0\0\0' + zlib.compress('Pixmere \u2603'.encode('utf-8'))),
]
text_after = [(b'tEXt', b'Author\0Somebody after IDAT')]
insert('png-rgb.png', 'png-text.png', text_before, text_after)

# tRNS on grey and RGB images: the colour of the first pixel becomes
# transparent. Whatever the row filter, the first pixel of the first row is
# stored as is.
def with_trns(src, dst, samples):
    parts = chunks(open(src, 'rb').read())
    raw = zlib.decompress(b''.join(body for kind, body in parts if kind == b'IDAT'))
    trns = b''.join(b'\0' + bytes([v]) for v in raw[1:1 + samples])
    i = next(n for n, (k, _) in enumerate(parts) if k == b'IDAT')
    parts.insert(i, (b'tRNS', trns))
    open(dst, 'wb').write(assemble(parts))

with_trns('png-grey.png', 'png-grey-trns.png', 1)
with_trns('png-rgb.png', 'png-rgb-trns.png', 3)

icc = open('test.icc', 'rb').read()
insert('png-rgb.png', 'png-icc.png', [(b'iCCP', b'Test RGB\0\0' + zlib.compress(icc))], [])

# Bad files.
good = open('png-rgb.png', 'rb').read()
open('png-truncated.png', 'wb').write(good[:len(good) * 6 // 10])
bad = bytearray(good)
idat = good.index(b'IDAT')
for i in range(idat + 20, idat + 28):
    bad[i] ^= 0x5A
open('png-corrupt.png', 'wb').write(bytes(bad))

def ihdr_file(width, height, rows):
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    raw = b''.join(b'\0' + bytes(3 * min(width, 4096)) for _ in range(rows))
    return assemble([(b'IHDR', ihdr), (b'IDAT', zlib.compress(raw)), (b'IEND', b'')])

open('png-bomb.png', 'wb').write(ihdr_file(100000, 100000, 1))
# A 64 KiB zTXt chunk that inflates to 64 MiB.
insert('png-rgb.png', 'png-text-bomb.png',
       [(b'tEXt', b'Title\0fine'), (b'zTXt', b'Bomb\0\0' + zlib.compress(bytes(64 << 20), 9))], [])
open('png-too-wide.png', 'wb').write(ihdr_file(300000, 1, 1))

jpeg = open('jpeg-baseline.jpg', 'rb').read()
open('jpeg-truncated.jpg', 'wb').write(jpeg[:len(jpeg) * 6 // 10])
prog = open('jpeg-progressive.jpg', 'rb').read()
open('jpeg-truncated-progressive.jpg', 'wb').write(prog[:len(prog) * 6 // 10])

# Garbage in the middle of the entropy-coded data.
bad = bytearray(jpeg)
sos = jpeg.index(b'\xff\xda')
mid = (sos + len(jpeg)) // 2
bad[mid:mid + 16] = b'\xff\xd3' + b'\xa5' * 14
open('jpeg-corrupt.jpg', 'wb').write(bytes(bad))

# Claims 65500 x 65500 in the frame header but carries a few bytes of data.
bad = bytearray(jpeg)
sof = jpeg.index(b'\xff\xc0')
bad[sof + 5:sof + 9] = struct.pack('>HH', 65500, 65500)
open('jpeg-bomb.jpg', 'wb').write(bytes(bad[:sof + 2000]))
EOF

: > empty.jpg
printf 'This is a text file, not a picture.\n' > text.jpg
rm -f upright.png

# The other formats' corpora, one script each (run from OUTDIR).
for part in "$here"/fixtures-*.sh; do
    [ -e "$part" ] || continue
    bash "$part" "$out"
done
