#!/usr/bin/env bash
# Metadata and colour-management corpus, written into OUTDIR (all names start
# with "cm-"): JPEG and PNG files with rich EXIF, IPTC and XMP written by
# exiftool; GPS positions in all four quadrants; user comments in ASCII and
# UNICODE of both byte orders; EXIF blocks with maker notes built byte by byte;
# and pictures carrying ICC profiles that python3 writes from their
# definitions: a wide-gamut RGB profile (ProPhoto primaries, gamma 1.8), a
# linear-light RGB profile, an sRGB profile used as ImageMagick's conversion
# target, a linear grey profile, a CMYK profile and damaged RGB profiles.
set -euo pipefail

out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
cd "$out"

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in "$convert" exiftool python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
im() { "$convert" "$@"; }
exif() { exiftool -q -q -overwrite_original "$@"; }

# ---------------------------------------------------------------- profiles and pixels
python3 - <<'EOF'
import struct, zlib

def s15(v):
    return struct.pack('>i', round(v * 65536))

def xyz(x, y, z):
    return b'XYZ \0\0\0\0' + s15(x) + s15(y) + s15(z)

def gamma(g):
    return b'curv\0\0\0\0' + struct.pack('>IH', 1, round(g * 256)) + b'\0\0'

def srgb_curve():
    # Parametric type 3: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    params = [2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045]
    return b'para\0\0\0\0' + struct.pack('>HH', 3, 0) + b''.join(s15(p) for p in params)

def desc(text):
    t = text.encode('ascii') + b'\0'
    return b'desc\0\0\0\0' + struct.pack('>I', len(t)) + t + b'\0' * 11 + b'\0' * 67

def text(t):
    return b'text\0\0\0\0' + t.encode('ascii') + b'\0'

D50 = (0.9642, 1.0, 0.8249)

def profile(device_class, space, pcs, tags):
    offset = 128 + 4 + 12 * len(tags)
    table, data = b'', b''
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b'\0'
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    body = struct.pack('>I', len(tags)) + table + data
    header = struct.pack('>I', 128 + len(body)) + b'none' + bytes([2, 0x10, 0, 0])
    header += device_class + space + pcs + bytes(12) + b'acsp' + b'APPL' + bytes(4)
    header += b'none' + b'none' + bytes(8) + struct.pack('>I', 0) + xyz(*D50)[8:] + b'none'
    return header + bytes(128 - len(header)) + body

def rgb_profile(name, r, g, b, trc):
    return profile(b'mntr', b'RGB ', b'XYZ ', [
        (b'desc', desc(name)), (b'wtpt', xyz(*D50)),
        (b'rXYZ', xyz(*r)), (b'gXYZ', xyz(*g)), (b'bXYZ', xyz(*b)),
        (b'rTRC', trc), (b'gTRC', trc), (b'bTRC', trc),
        (b'cprt', text('No copyright, test data')),
    ])

# ProPhoto RGB primaries (D50 native), gamma 1.8: far wider than sRGB.
wide = rgb_profile('Pixmere wide gamut', (0.7976749, 0.2880402, 0.0), (0.1351917, 0.7118741, 0.0),
                   (0.0313534, 0.0000857, 0.8252100), gamma(1.8))
# sRGB as lcms2 defines it (Bradford-adapted primaries, parametric curve).
srgb = rgb_profile('Pixmere sRGB', (0.4360747, 0.2225045, 0.0139322), (0.3850649, 0.7168786, 0.0971045),
                   (0.1430804, 0.0606169, 0.7141733), srgb_curve())
# Linear light with sRGB primaries: the dark end is where 8-bit shortcuts fail.
linear = rgb_profile('Pixmere linear sRGB', (0.4360747, 0.2225045, 0.0139322), (0.3850649, 0.7168786, 0.0971045),
                     (0.1430804, 0.0606169, 0.7141733), gamma(1.0))
grey = profile(b'mntr', b'GRAY', b'XYZ ', [
    (b'desc', desc('Pixmere linear grey')), (b'wtpt', xyz(*D50)), (b'kTRC', gamma(1.0)),
    (b'cprt', text('No copyright, test data')),
])

def lab8(L, a, b):
    return bytes([round(L * 255 / 100), round(a + 128), round(b + 128)])

# CMYK to Lab through a 2-point grid: enough for a real colour space, never
# meant to be accurate.
clut = b''
for c in (0, 1):
    for m in (0, 1):
        for y in (0, 1):
            for k in (0, 1):
                L = 100 * (1 - 0.35 * (c + m + y) / 3 * 2) * (1 - 0.85 * k)
                clut += lab8(max(L, 0), 40 * m - 30 * c, 50 * y - 30 * c - 20 * m)
ident = bytes(range(256))
lut = (b'mft1\0\0\0\0' + bytes([4, 3, 2, 0]) + b''.join(s15(v) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1))
       + ident * 4 + clut + ident * 3)
cmyk = profile(b'prtr', b'CMYK', b'Lab ', [
    (b'desc', desc('Pixmere CMYK')), (b'wtpt', xyz(*D50)), (b'A2B0', lut),
    (b'cprt', text('No copyright, test data')),
])

# Damaged in two ways: a sound header and tag table over garbage tag data
# (passes libpng's iCCP checks), and a profile cut short of its stated size.
table_end = 128 + 4 + 12 * struct.unpack('>I', wide[128:132])[0]
corrupt = wide[:table_end] + bytes((i * 37 + 11) % 256 for i in range(len(wide) - table_end))
truncated = wide[:200]

for name, data in [('cm-wide.icc', wide), ('cm-srgb.icc', srgb), ('cm-grey.icc', grey),
                   ('cm-linear.icc', linear), ('cm-cmyk.icc', cmyk), ('cm-corrupt.icc', corrupt), ('cm-truncated.icc', truncated)]:
    open(name, 'wb').write(data)

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def png(path, width, height, color_type, rows, icc=None):
    channels = {0: 1, 2: 3, 6: 4}[color_type]
    raw = b''.join(b'\0' + bytes(row) for row in rows)
    assert all(len(r) == width * channels for r in rows)
    parts = [chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, color_type, 0, 0, 0))]
    if icc is not None:
        parts.append(chunk(b'iCCP', b'Embedded\0\0' + zlib.compress(icc)))
    parts += [chunk(b'IDAT', zlib.compress(raw)), chunk(b'IEND', b'')]
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + b''.join(parts))

# Saturated patches (primaries, secondaries, at full and 60 % strength) over
# hue and grey ramps: conversion from the wide gamut moves all of them.
W, H = 64, 48
patches = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0),
           (153, 0, 0), (0, 153, 0), (0, 0, 153), (0, 153, 153), (153, 0, 153), (153, 153, 0),
           (255, 128, 0), (128, 255, 0), (0, 128, 255), (200, 60, 90)]
rows = []
for y in range(H):
    row = []
    for x in range(W):
        if y < 16:
            r, g, b = patches[(y // 8) * 8 + x // 8]
        elif y < 32:
            t = x / (W - 1)
            r, g, b = round(255 * abs(1 - 2 * t)), round(255 * t), round(255 * (y - 16) / 15)
        else:
            v = round(255 * x / (W - 1))
            r, g, b = v, round(v * (y - 32) / 15), 255 - v
        row += [r, g, b]
    rows.append(row)
png('cm-wide.png', W, H, 2, rows, wide)
png('cm-plain.png', W, H, 2, rows)
png('cm-linear.png', W, H, 2, [[v // 4 if y % 2 else v for v in row] for y, row in enumerate(rows)], linear)
png('cm-corrupt-icc.png', W, H, 2, rows, corrupt)
alpha_rows = [[v for x in range(W) for v in row[3 * x:3 * x + 3] + [round(255 * x / (W - 1))]]
              for row in rows]
png('cm-wide-alpha.png', W, H, 6, alpha_rows, wide)
grey_rows = [[round(255 * x / (W - 1)) if y < H // 2 else (x * 4 + y) % 256 for x in range(W)] for y in range(H)]
png('cm-grey.png', W, H, 0, grey_rows, grey)
EOF

im cm-plain.png -quality 95 -sampling-factor 1x1 cm-wide.jpg
exif "-ICC_Profile<=cm-wide.icc" cm-wide.jpg
im cm-plain.png -quality 95 -sampling-factor 1x1 cm-corrupt-icc.jpg
exif "-ICC_Profile<=cm-corrupt.icc" cm-corrupt-icc.jpg
im cm-plain.png -quality 95 -sampling-factor 1x1 cm-truncated-icc.jpg
exif "-ICC_Profile<=cm-truncated.icc" cm-truncated-icc.jpg
# ImageMagick writes CMYK as an Adobe-marked YCCK JPEG; the CMYK profile
# describes it and must not be applied to the RGB the decoder makes of it.
im cm-plain.png -colorspace CMYK -quality 95 cm-cmyk-profile.jpg
exif "-ICC_Profile<=cm-cmyk.icc" cm-cmyk-profile.jpg
# An RGB picture that carries the CMYK profile by mistake.
im cm-plain.png -quality 95 cm-rgb-cmyk-profile.jpg
exif "-ICC_Profile<=cm-cmyk.icc" cm-rgb-cmyk-profile.jpg

# ---------------------------------------------------------------- rich metadata
im rose: -strip -quality 90 cm-thumb.jpg
im -size 96x64 gradient:navy-gold -quality 90 cm-base.jpg

rich=(
    -Make="Pixmere Optics" -Model="PX-100 Mk II" -Software="Pixmere fixtures 1.0"
    -Artist="Zoë Ångström" -Copyright="© 2024 Jürgen Weiß" -ImageDescription="A gradient, described"
    -ModifyDate="2024:03:05 10:11:12" -DateTimeOriginal="2024:03:04 09:08:07"
    -CreateDate="2024:03:04 09:08:08"
    -ExposureTime=1/250 -FNumber=5.6 -ISO=400 -FocalLength=35 -Flash#=25
    -XResolution=300 -YResolution=300 -ResolutionUnit=inches
    -UserComment="Plain ASCII comment"
    -GPSLatitude=48.858222 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E
    -GPSAltitude=35.5 -GPSAltitudeRef#=0
    "-ThumbnailImage<=cm-thumb.jpg"
    -IPTC:CodedCharacterSet=UTF8 -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:Keywords=Käse
    -IPTC:Caption-Abstract="IPTC caption text" -IPTC:ObjectName="Object name"
    -XMP-dc:Title="Pixmere XMP title" -XMP-dc:Creator=Ana -XMP-dc:Creator=Ben
    -XMP-dc:Subject=one -XMP-dc:Subject=two -XMP-xmp:Rating=4
)
cp cm-base.jpg cm-exif-rich.jpg
exif -charset iptc=UTF8 -ExifByteOrder=Little-endian "${rich[@]}" cm-exif-rich.jpg
cp cm-base.jpg cm-exif-rich-be.jpg
exif -charset iptc=UTF8 -ExifByteOrder=Big-endian "${rich[@]}" cm-exif-rich-be.jpg
# The same EXIF in a PNG eXIf chunk, to see the fields filled for any format.
im cm-base.jpg -strip PNG24:cm-exif-rich.png
exif -tagsFromFile cm-exif-rich.jpg -EXIF:all cm-exif-rich.png

# GPS in the four quadrants, one with the altitude below sea level.
gps() {
    cp cm-base.jpg "$1"
    exif -GPSLatitude="$2" -GPSLatitudeRef="$3" -GPSLongitude="$4" -GPSLongitudeRef="$5" \
         -GPSAltitude="$6" -GPSAltitudeRef#="$7" "$1"
}
gps cm-gps-ne.jpg 35.689487 N 139.691711 E 40 0
gps cm-gps-nw.jpg 40.748817 N 73.985428 W 10.25 0
gps cm-gps-se.jpg 33.856784 S 151.215297 E 3 0
gps cm-gps-sw.jpg 22.906847 S 43.172897 W 28.5 1

# User comments: UNICODE in both EXIF byte orders, and one whose UTF-16 text
# is big-endian inside a little-endian block (some writers ignore the order).
for order in Little Big; do
    f=cm-comment-unicode-$order.jpg
    cp cm-base.jpg "$f"
    exif -ExifByteOrder=$order-endian -UserComment="Grüße ☃ 日本 comment" "$f"
done
cp cm-base.jpg cm-comment-swapped.jpg
exif -ExifByteOrder=Little-endian -UserComment="Swäpped order text" cm-comment-swapped.jpg
python3 - <<'EOF'
data = bytearray(open('cm-comment-swapped.jpg', 'rb').read())
at = data.index(b'UNICODE\0') + 8
n = len('Sw\u00e4pped order text') * 2
for i in range(at, at + n, 2):
    data[i], data[i + 1] = data[i + 1], data[i]
open('cm-comment-swapped.jpg', 'wb').write(bytes(data))
EOF

# ---------------------------------------------------------------- maker notes
# EXIF blocks built byte by byte: a Canon maker note (an IFD with offsets from
# the TIFF header, with the binary arrays exiv2 decodes field by field) and a
# Nikon type 3 maker note (its own TIFF header). Seeds for the mutation test.
python3 - <<'EOF'
import struct

TYPES = {'B': (1, 1), 'A': (2, 1), 'H': (3, 2), 'L': (4, 4), 'R': (5, 8), 'U': (7, 1)}

def ifd_bytes(entries, base, order, next_ifd=0):
    """entries: (tag, type, values); base: offset of this IFD in its TIFF."""
    entries = sorted(entries, key=lambda e: e[0])
    size = 2 + 12 * len(entries) + 4
    data = b''
    out = struct.pack(order + 'H', len(entries))
    for tag, kind, values in entries:
        code, unit = TYPES[kind]
        if callable(values):
            # Built for the offset it lands at (maker notes); always > 4 bytes.
            values = values(base + size + len(data))
        if kind in 'AU':
            payload = values if isinstance(values, bytes) else values.encode('latin-1') + b'\0'
            count = len(payload)
        elif kind == 'R':
            payload = b''.join(struct.pack(order + 'II', n, d) for n, d in values)
            count = len(values)
        else:
            fmt = {'B': 'B', 'H': 'H', 'L': 'I'}[kind]
            payload = b''.join(struct.pack(order + fmt, v) for v in values)
            count = len(values)
        if len(payload) <= 4:
            field = payload + bytes(4 - len(payload))
        else:
            field = struct.pack(order + 'I', base + size + len(data))
            data += payload + (b'\0' if len(payload) % 2 else b'')
        out += struct.pack(order + 'HHI', tag, code, count) + field
    return out + struct.pack(order + 'I', next_ifd) + data

def tiff(order, ifd0, exif, makernote_at_exif, gps, thumb):
    """IFD0, the EXIF IFD (whose maker note is built by a function of its own
    offset), the GPS IFD and IFD1 with a JPEG thumbnail."""
    mark = b'II' if order == '<' else b'MM'
    # Fixed layout: IFD0 at 8, then the others at generous fixed offsets.
    ifd0_at, exif_at, gps_at, ifd1_at, thumb_at = 8, 600, 3000, 3400, 3600
    ifd0 = ifd0 + [(0x8769, 'L', [exif_at]), (0x8825, 'L', [gps_at])]
    exif = exif + [(0x927C, 'U', makernote_at_exif)]
    ifd1 = [(0x0103, 'H', [6]), (0x0201, 'L', [thumb_at]), (0x0202, 'L', [len(thumb)])]
    blob = bytearray(thumb_at + len(thumb))
    blob[0:8] = mark + struct.pack(order + 'HI', 42, ifd0_at)
    def put(at, b):
        blob[at:at + len(b)] = b
    put(ifd0_at, ifd_bytes(ifd0, ifd0_at, order, ifd1_at))
    exif_ifd = ifd_bytes(exif, exif_at, order)
    put(exif_at, exif_ifd)
    put(gps_at, ifd_bytes(gps, gps_at, order))
    put(ifd1_at, ifd_bytes(ifd1, ifd1_at, order))
    put(thumb_at, thumb)
    assert exif_at + len(exif_ifd) <= gps_at
    return bytes(blob)

thumb = open('cm-thumb.jpg', 'rb').read()
gps = [(0x0000, 'B', [2, 3, 0, 0]), (0x0001, 'A', 'S'), (0x0002, 'R', [(33, 1), (51, 1), (2424, 100)]),
       (0x0003, 'A', 'W'), (0x0004, 'R', [(70, 1), (30, 1), (0, 1)]), (0x0005, 'B', [1]),
       (0x0006, 'R', [(125, 10)])]
exif_common = [(0x829A, 'R', [(1, 125)]), (0x829D, 'R', [(28, 10)]), (0x8827, 'H', [800]),
               (0x9000, 'U', b'0230'), (0x920A, 'R', [(50, 1)])]

def canon_note(at):
    # Offsets inside a Canon maker note count from the TIFF header.
    settings = [i * 3 % 17 for i in range(46)]
    settings[0] = 92
    shot = [68, 160, 224, 65535, 0, 3, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    return ifd_bytes([(0x0001, 'H', settings), (0x0004, 'H', shot), (0x0006, 'A', 'IMG:PX-1 JPEG'),
                      (0x0007, 'A', 'Firmware Version 1.0.0'), (0x0010, 'L', [0x80000001])], at, '<')

def nikon_note(at):
    # "Nikon\0", version 2.10, then a TIFF structure whose offsets start at its header.
    inner = b'MM' + struct.pack('>HI', 42, 8)
    inner += ifd_bytes([(0x0001, 'U', b'0210'), (0x0002, 'H', [0, 200]), (0x0004, 'A', 'FINE '),
                        (0x0005, 'A', 'AUTO        '), (0x0084, 'R', [(180, 10), (550, 10), (35, 10), (56, 10)])],
                       8, '>')
    return b'Nikon\0\x02\x10\0\0' + inner

def jpeg_with(base, block):
    data = open(base, 'rb').read()
    app1 = b'Exif\0\0' + block
    return data[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + data[2:]

canon = tiff('<', [(0x010F, 'A', 'Canon'), (0x0110, 'A', 'Canon PX-1'), (0x0112, 'H', [6])],
             exif_common, canon_note, gps, thumb)
nikon = tiff('>', [(0x010F, 'A', 'NIKON CORPORATION'), (0x0110, 'A', 'NIKON PX-3'), (0x0112, 'H', [3])],
             exif_common, nikon_note, gps, thumb)
open('cm-makernote-canon.jpg', 'wb').write(jpeg_with('cm-base.jpg', canon))
open('cm-makernote-nikon.jpg', 'wb').write(jpeg_with('cm-base.jpg', nikon))
EOF
rm -f cm-base.jpg cm-thumb.jpg
