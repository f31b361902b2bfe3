#!/usr/bin/env bash
# GIF and TIFF corpus: every layout the two codecs read, metadata carriers,
# and damaged or hostile files. Needs ImageMagick, tiffcp and tiff2rgba
# (libtiff-tools) and python3. Run by make-fixtures.sh with the output folder
# as $1.
set -euo pipefail

out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
cd "$out"

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in "$convert" tiffcp tiff2rgba python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
im() { "$convert" "$@"; }

# ---------------------------------------------------------------- GIF
im rose: -colors 64 gif-single.gif
im rose: -colors 32 -interlace GIF gif-interlaced.gif

# ---------------------------------------------------------------- TIFF
im rose: -compress None -define tiff:rows-per-strip=8 tiff-rgb.tif
im rose: -compress LZW -define tiff:rows-per-strip=5 tiff-lzw.tif
im rose: -compress Zip tiff-deflate.tif
im rose: -compress RLE tiff-packbits.tif
im rose: -compress LZW -define tiff:tile-geometry=32x32 tiff-tiled.tif
im rose: -compress None -interlace plane tiff-planar.tif
im rose: -compress JPEG -quality 90 tiff-jpeg-rgb.tif
# JPEG-coded YCbCr with 2x2 chroma subsampling, in strips and in tiles.
tiffcp -c jpeg:90 -r 16 tiff-rgb.tif tiff-jpeg-ycbcr.tif
tiffcp -c jpeg:90 -t -w 32 -l 16 tiff-rgb.tif tiff-jpeg-ycbcr-tiled.tif
# Resizing at 16 bits gives values that are not multiples of 257, so the
# reduction to 8 bits really has to round.
im rose: -resize 140x92 -depth 16 -compress Zip tiff-rgb16.tif
im rose: -resize 140x92 -colorspace Gray -depth 16 tiff-grey16.tif
im rose: -monochrome -compress Group4 tiff-g4.tif
im rose: -monochrome -compress Fax tiff-g3.tif
im rose: -colorspace Gray -compress None tiff-grey.tif
im rose: -colorspace Gray -define quantum:polarity=min-is-white -compress None tiff-grey-miniswhite.tif
im rose: -colorspace Gray -depth 4 -compress None tiff-grey4.tif
im rose: -colors 200 -type Palette -compress LZW tiff-palette.tif
im rose: -colors 16 -type Palette -depth 4 -compress None tiff-palette4.tif
im rose: \( -size 70x46 gradient:white-black \) -alpha off -compose copy_opacity -composite \
   -compress LZW tiff-rgba.tif
im tiff-rgba.tif -define tiff:alpha=associated -compress LZW tiff-rgba-assoc.tif
# Separate planes in tiles: each tile holds one sample of each pixel.
tiffcp -c lzw -p separate -t -w 16 -l 16 tiff-rgba.tif tiff-tiled-planar-rgba.tif
im rose: -resize 140x92 \( -size 140x92 gradient:white-black \) -alpha off -compose copy_opacity -composite \
   -depth 16 -define tiff:alpha=associated -compress Zip tiff-rgba16-assoc.tif
im rose: -colorspace CMYK -compress LZW tiff-cmyk.tif
im \( -size 30x20 xc:red -set label "Red page" \) \( -size 40x25 xc:lime -set label "Green page" \) \
   \( -size 20x30 xc:blue -set label "Blue page" \) -depth 8 -compress LZW tiff-pages.tif
# Five pages of one size, told apart by colour (paging in the viewer).
im -size 32x24 xc:red xc:lime xc:blue xc:yellow xc:magenta -depth 8 -compress LZW tiff-five-pages.tif
im rose: -units PixelsPerInch -density 300x150 -compress None tiff-dpi.tif
im rose: -units PixelsPerCentimeter -density 40 -compress None tiff-dpi-cm.tif
im rose: -orient RightTop -compress None tiff-orient6.tif
im rose: -set comment "A rose, described" -set label "First page" -define tiff:document="Flower book" \
   -compress None tiff-text.tif

# Files written byte by byte: GIFs with exact frame layouts, TIFFs with tags
# ImageMagick does not write, and the damaged or hostile files.
python3 - <<'EOF'
import struct

# ------------------------------------------------------------ GIF writer

def lzw(indices):
    # Minimum code size 8 with a clear code before the table would grow past
    # nine bits: valid, if not small.
    clear, eoi = 256, 257
    codes, run = [clear], 0
    for i in indices:
        if run == 250:
            codes.append(clear)
            run = 0
        codes.append(i)
        run += 1
    codes.append(eoi)
    bits = nbits = 0
    data = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 9
        while nbits >= 8:
            data.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 255)
    return bytes(data)

def blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b'\0'

def color_table(colors):
    size = 2
    while size < len(colors):
        size *= 2
    flag = size.bit_length() - 2
    table = b''.join(bytes(c) for c in colors) + b'\0\0\0' * (size - len(colors))
    return flag, table

def interlace_rows(height):
    rows = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        rows += range(start, height, step)
    return rows

def frame(left, top, width, height, pixels, disposal=0, delay=0, transparent=None,
          local=None, interlace=False):
    gce = bytes([0x21, 0xF9, 4, (disposal << 2) | (1 if transparent is not None else 0)])
    gce += struct.pack('<H', delay) + bytes([transparent or 0, 0])
    flags = 0x40 if interlace else 0
    table = b''
    if local is not None:
        size_flag, table = color_table(local)
        flags |= 0x80 | size_flag
    desc = b',' + struct.pack('<HHHHB', left, top, width, height, flags)
    if interlace:
        pixels = [pixels[r * width + x] for r in interlace_rows(height) for x in range(width)]
    return gce + desc + table + bytes([8]) + blocks(lzw(pixels))

def comment(text):
    return b'\x21\xFE' + blocks(text)

def netscape(loops):
    return b'\x21\xFF\x0BNETSCAPE2.0\x03\x01' + struct.pack('<H', loops) + b'\0'

def gif(width, height, palette, parts, background=0):
    head = b'GIF89a' + struct.pack('<HH', width, height)
    if palette is None:
        head += bytes([0x70, 0, 0])
    else:
        size_flag, table = color_table(palette)
        head += bytes([0xF0 | size_flag, background, 0]) + table
    return head + b''.join(parts) + b';'

PAL = [(255, 255, 255), (255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255),
       (0, 255, 255), (128, 128, 128)]
W, H = 40, 30

def rect(width, height, f):
    return [f(x, y) for y in range(height) for x in range(width)]

# Frame 0 fills the screen and stays (leave); frame 1 is cleared to
# transparent afterwards (background); frame 2 is undone (previous); frame 3
# has its own colour table and reaches past the screen's corner. Index 7 is
# transparent in frames 1 and 2.
anim = gif(W, H, PAL, [
    netscape(0),
    frame(0, 0, W, H, rect(W, H, lambda x, y: 4 if 10 <= y < 14 else 1), disposal=1, delay=10),
    frame(5, 5, 20, 10, rect(20, 10, lambda x, y: 7 if (x + y) % 3 == 0 else 3),
          disposal=2, delay=20, transparent=7),
    frame(20, 8, 16, 16, rect(16, 16, lambda x, y: 7 if x < 4 else 2 if y < 8 else 6),
          disposal=3, delay=30, transparent=7),
    frame(34, 25, 10, 10, rect(10, 10, lambda x, y: (x + y) % 2),
          local=[(10, 20, 30), (200, 100, 50)], delay=40),
])
open('gif-animated.gif', 'wb').write(anim)

# Interlaced frame of an odd height, so all four passes are partial.
open('gif-interlaced-frame.gif', 'wb').write(gif(13, 11, PAL, [
    frame(0, 0, 13, 11, rect(13, 11, lambda x, y: (y * 3 + x) % 8), interlace=True)]))

open('gif-comment.gif', 'wb').write(gif(8, 8, PAL, [
    comment(b'First comment'),
    frame(0, 0, 8, 8, rect(8, 8, lambda x, y: (x ^ y) & 7), delay=5),
    comment('Zweiter Kommentar, gr\u00fc\u00dfe'.encode('latin-1')),
]))

# Frames smaller than the screen: the rest of the screen shows the background
# colour, what background disposal clears is transparent.
open('gif-small-frames.gif', 'wb').write(gif(20, 20, PAL, [
    frame(4, 6, 10, 8, rect(10, 8, lambda x, y: 1 + (x + y) % 6), disposal=2),
    frame(12, 2, 6, 6, rect(6, 6, lambda x, y: 4 + x % 3))], background=3))
# A first frame with a transparent colour: the screen starts transparent.
open('gif-transparent-first.gif', 'wb').write(gif(20, 20, PAL, [
    frame(4, 6, 10, 8, rect(10, 8, lambda x, y: 7 if x == y else 1), transparent=7),
    frame(12, 2, 6, 6, rect(6, 6, lambda x, y: 4 + x % 3))], background=3))

# ------------------------------------------------------------ TIFF writer

TYPES = {'B': (1, 1), 'A': (2, 1), 'S': (3, 2), 'L': (4, 4), 'R': (5, 8), 'U': (7, 1)}

def tiff(width, height, spp, bps, photometric, pixels, tags=(), big=False, strips=1, ifd_hook=None):
    e = '>' if big else '<'
    rows = -(-height // strips)
    row_bytes = (width * spp * bps + 7) // 8
    data = bytearray((b'MM\0*' if big else b'II*\0') + struct.pack(e + 'I', 0))
    offsets, counts = [], []
    for s in range(strips):
        chunk = pixels[s * rows * row_bytes:(s + 1) * rows * row_bytes]
        offsets.append(len(data))
        counts.append(len(chunk))
        data += chunk
    entries = {256: ('L', [width]), 257: ('L', [height]), 258: ('S', [bps] * spp), 259: ('S', [1]),
               262: ('S', [photometric]), 273: ('L', offsets), 277: ('S', [spp]), 278: ('L', [rows]),
               279: ('L', counts)}
    for tag, kind, value in tags:
        entries[tag] = (kind, value)

    def encode(kind, value):
        if kind == 'A':
            return value.encode('latin-1') + b'\0', len(value) + 1
        if kind in 'BU':
            return bytes(value), len(value)
        if kind == 'R':
            return b''.join(struct.pack(e + 'II', n, d) for n, d in value), len(value)
        fmt = 'H' if kind == 'S' else 'I'
        return b''.join(struct.pack(e + fmt, v) for v in value), len(value)

    def write_ifd(entries):
        # Values that do not fit the entry go before the directory.
        table = []
        for tag in sorted(entries):
            kind, value = entries[tag]
            raw, count = encode(kind, value)
            if len(raw) > 4:
                if len(data) % 2:
                    data.append(0)
                table.append((tag, kind, count, struct.pack(e + 'I', len(data))))
                data.extend(raw)
            else:
                table.append((tag, kind, count, raw.ljust(4, b'\0')))
        if len(data) % 2:
            data.append(0)
        at = len(data)
        data.extend(struct.pack(e + 'H', len(table)))
        for tag, kind, count, value in table:
            data.extend(struct.pack(e + 'HHI', tag, TYPES[kind][0], count) + value)
        data.extend(struct.pack(e + 'I', 0))
        return at

    if ifd_hook:
        ifd_hook(entries, write_ifd)
    struct.pack_into(e + 'I', data, 4, write_ifd(entries))
    return bytes(data)

def gradient_rgb(width, height):
    return bytes(v for y in range(height) for x in range(width)
                 for v in ((x * 255) // (width - 1), (y * 255) // (height - 1), (x * y) % 256))

# 2-bit grey, big-endian, in three strips.
pix2 = bytearray()
for y in range(9):
    row = [(x + y) % 4 for x in range(10)] + [0, 0]
    pix2 += bytes((row[i] << 6) | (row[i + 1] << 4) | (row[i + 2] << 2) | row[i + 3] for i in range(0, 12, 4))
open('tiff-grey2-be.tif', 'wb').write(tiff(10, 9, 1, 2, 1, bytes(pix2), big=True, strips=3))

# Four samples and no ExtraSamples tag: the fourth is alpha.
rgba = bytes(v for y in range(12) for x in range(16)
             for v in (x * 16, y * 20, 100, 255 if x < 8 else (x * 30) % 256))
open('tiff-rgba-noextra.tif', 'wb').write(tiff(16, 12, 4, 8, 2, rgba))

# 16-bit big-endian RGB: byte order matters for every sample.
rgb16 = b''.join(struct.pack('>HHH', x * 4001 % 65536, y * 7919 % 65536, (x * y * 331) % 65536)
                 for y in range(10) for x in range(12))
open('tiff-rgb16-be.tif', 'wb').write(tiff(12, 10, 3, 16, 2, rgb16, big=True, strips=2))

# Uncompressed YCbCr with 2 x 1 chroma subsampling: libtiff's RGBA reader.
ycc = bytearray()
for y in range(8):
    for x in range(0, 16, 2):
        ycc += bytes([16 + x * 12, 30 + x * 12 + y * 3, 128 + (x - 8) * 10, 128 + (y - 4) * 20])
open('tiff-ycbcr.tif', 'wb').write(tiff(16, 8, 3, 8, 6, bytes(ycc), tags=[
    (530, 'S', [2, 1]), (532, 'R', [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])]))

# Every metadata carrier: text tags, resolution in centimetres, ICC, XMP,
# IPTC (stored as LONG, as Photoshop does) and an EXIF directory.
icc = b'\0\0\0\x30' + b'none' + bytes([2, 0x10, 0, 0]) + b'mntrRGB XYZ ' + bytes(28)
xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>'
iptc = b'\x1c\x02\x00\x00\x02\x00\x04\x1c\x02\x05\x00\x04rose'
iptc += b'\0' * (-len(iptc) % 4)
iptc_longs = list(struct.unpack('<%dI' % (len(iptc) // 4), iptc))

def add_exif(entries, write_ifd):
    exif_ifd = write_ifd({36867: ('A', '2021:02:03 04:05:06'), 37386: ('R', [(50, 1)])})
    entries[34665] = ('L', [exif_ifd])

open('tiff-meta.tif', 'wb').write(tiff(16, 12, 3, 8, 2, gradient_rgb(16, 12), tags=[
    (270, 'A', 'Described image'), (269, 'A', 'A document'), (285, 'A', 'Page \xe9'),
    (271, 'A', 'Pixmere'), (272, 'A', 'Fixture'), (274, 'S', [1]),
    (282, 'R', [(1181, 10)]), (283, 'R', [(59, 1)]), (296, 'S', [3]),
    (34675, 'U', list(icc)), (700, 'B', list(xmp)), (33723, 'L', iptc_longs),
], ifd_hook=add_exif))

# Resolution tag with unit "none": no dpi.
open('tiff-dpi-none.tif', 'wb').write(tiff(4, 4, 1, 8, 1, bytes(range(16)),
                                          tags=[(282, 'R', [(72, 1)]), (283, 'R', [(72, 1)]), (296, 'S', [1])]))

# ------------------------------------------------------------ bad files

good = open('gif-animated.gif', 'rb').read()
# Cut inside frame 2: frames 0 and 1 are complete.
cut = good.index(b'\x21\xF9', good.index(b'\x21\xF9', good.index(b'\x21\xF9') + 1) + 1) + 40
open('gif-truncated.gif', 'wb').write(good[:cut])
single = open('gif-single.gif', 'rb').read()
open('gif-truncated-single.gif', 'wb').write(single[:len(single) * 6 // 10])
# Garbage in the LZW data: runs of all-ones codes point past the string table.
bad = bytearray(single)
data_at = len(bad) - 200
bad[data_at:data_at + 40] = b'\xff' * 40
open('gif-corrupt.gif', 'wb').write(bytes(bad))
open('gif-screen-bomb.gif', 'wb').write(gif(65535, 65535, PAL, [frame(0, 0, 2, 2, [1, 2, 3, 4])]))
open('gif-no-colormap.gif', 'wb').write(gif(4, 4, None, [frame(0, 0, 4, 4, [0] * 16)]))
# 100000 frames that each claim 4000 x 4000 pixels and carry nothing but a
# clear code: the file is small, composing a late frame would be enormous.
empty_frame = (b'\x21\xF9\x04\x00\x01\x00\x00\x00' + b',' + struct.pack('<HHHHB', 0, 0, 4000, 4000, 0) +
               b'\x08\x02\x00\x01\x00')
open('gif-many-frames.gif', 'wb').write(gif(4000, 4000, PAL, [empty_frame] * 100000))
# 20000 valid 1 x 1 frames on a 3000 x 3000 screen: composing the last one is
# cheap and must work.
tiny = [frame(i % 3000, (i // 3000) % 3000, 1, 1, [1 + i % 7]) for i in range(20000)]
open('gif-many-tiny-frames.gif', 'wb').write(gif(3000, 3000, PAL, tiny))

tif = open('tiff-lzw.tif', 'rb').read()
open('tiff-truncated.tif', 'wb').write(tif[:len(tif) // 2])
bad = bytearray(open('tiff-deflate.tif', 'rb').read())
first_ifd = struct.unpack('<I', bad[4:8])[0]
for i in range(16, min(first_ifd, 200)):
    bad[i] ^= 0x5A
open('tiff-corrupt.tif', 'wb').write(bytes(bad))
open('tiff-bad-ifd.tif', 'wb').write(b'II*\0' + struct.pack('<I', 1 << 30) + bytes(64))
open('tiff-bomb.tif', 'wb').write(tiff(1000000, 1000000, 1, 8, 1, bytes(64)))
EOF

# ImageMagick misreads subsampled uncompressed YCbCr; libtiff's own RGBA
# conversion of it is the reference.
tiff2rgba -n tiff-ycbcr.tif tiff-ycbcr-reference.tif

: > empty.tif
