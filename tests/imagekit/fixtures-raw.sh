#!/usr/bin/env bash
# Camera RAW corpus, written into OUTDIR (also the working directory): small
# DNG files built byte by byte (there are no camera files to copy). The
# scene is the same everywhere: red top half, blue bottom half, a green block
# in the top-left corner, so colour and orientation can be checked.
#   raw-rggb.dng       256x160 16-bit Bayer RGGB, 160x100 RGB thumbnail in
#                      IFD0, 640x400 JPEG preview in a SubIFD
#   raw-orient-N.dng   the same with Orientation N (1..8)
#   raw-linear.dng     256x160 demosaiced RGB (LinearRaw), thumbnail, no preview
#   raw-nopreview.dng  Bayer data and the IFD0 thumbnail only
#   bad: truncated, raw strip past the end, impossible bit depth, 100000x100000
#   raw-plain-tiff.nef an ImageMagick TIFF carrying a camera Make: not a RAW
set -euo pipefail
out=$1
cd "$out"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

scene() {   # WIDTHxHEIGHT, output file
    local w=${1%x*} h=${1#*x}
    "$convert" -size "$1" xc:blue -fill red -draw "rectangle 0,0 $((w - 1)),$((h / 2 - 1))" \
        -fill lime -draw "rectangle 0,0 $((w / 4 - 1)),$((h / 4 - 1))" "${@:2}"
}
scene 640x400 -strip -quality 92 -sampling-factor 1x1 raw-preview.jpg
scene 160x100 -strip -depth 8 rgb:raw-thumb.rgb

python3 - <<'EOF'
import struct

W, H = 256, 160
BLACK, WHITE = 256, 4095

def scene(x, y):
    # Linear camera values as fractions of the white level.
    if x < W // 4 and y < H // 4:
        return (0.02, 0.55, 0.02)
    return (0.55, 0.02, 0.02) if y < H // 2 else (0.02, 0.02, 0.55)

def level(f):
    return BLACK + round(f * (WHITE - BLACK))

cfa = bytearray()
for y in range(H):
    for x in range(W):
        c = (0, 1, 1, 2)[(y % 2) * 2 + (x % 2)]
        cfa += struct.pack('<H', level(scene(x, y)[c]))
linear = bytearray()
for y in range(H):
    for x in range(W):
        for f in scene(x, y):
            linear += struct.pack('<H', level(f))
thumb = open('raw-thumb.rgb', 'rb').read()
preview = open('raw-preview.jpg', 'rb').read()

BYTE, ASCII, SHORT, LONG, RATIONAL, SRATIONAL = 1, 2, 3, 4, 5, 10
SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8}

def pack_values(typ, values):
    if typ == ASCII:
        return values.encode('ascii') + b'\0'
    if typ == BYTE:
        return bytes(values)
    if typ == SHORT:
        return b''.join(struct.pack('<H', v) for v in values)
    if typ == LONG:
        return b''.join(struct.pack('<I', v) for v in values)
    if typ == RATIONAL:
        return b''.join(struct.pack('<II', n, d) for n, d in values)
    return b''.join(struct.pack('<ii', n, d) for n, d in values)

def is_ref(v):
    return isinstance(v, tuple) and len(v) == 2 and isinstance(v[0], str)

class Tiff:
    """Little-endian TIFF laid out in one pass: IFDs first, blobs after."""
    def __init__(self):
        self.blobs = []

    def blob(self, data):
        self.blobs.append(data)
        return ('blob', len(self.blobs) - 1)

    def build(self, ifds):
        # ifds: list of (name, entries); entries: (tag, type, values); values
        # may be ('blob', i) / ('ifd', name) references, resolved below.
        pos = 8
        where = {}
        for name, entries in ifds:
            where[name] = pos
            pos += 2 + 12 * len(entries) + 4
            for tag, typ, vals in entries:
                n = len(pack_values(typ, self._dummy(typ, vals)))
                if n > 4:
                    pos += n + (n & 1)
        blob_at = []
        for b in self.blobs:
            blob_at.append(pos)
            pos += len(b) + (len(b) & 1)

        def resolve(vals):
            if is_ref(vals):
                return [blob_at[vals[1]]]
            if isinstance(vals, list):
                return [where[v[1]] if is_ref(v) else v for v in vals]
            return vals

        out = bytearray(b'II*\0' + struct.pack('<I', 8))
        for i, (name, entries) in enumerate(ifds):
            assert len(out) == where[name]
            entries = sorted(entries, key=lambda e: e[0])
            extra_at = len(out) + 2 + 12 * len(entries) + 4
            table, extra = bytearray(struct.pack('<H', len(entries))), bytearray()
            for tag, typ, vals in entries:
                data = pack_values(typ, resolve(vals))
                count = len(data) // SIZES[typ]
                if len(data) <= 4:
                    table += struct.pack('<HHI', tag, typ, count) + data.ljust(4, b'\0')
                else:
                    table += struct.pack('<HHII', tag, typ, count, extra_at + len(extra))
                    extra += data + b'\0' * (len(data) & 1)
            # Only the main chain links on: SubIFDs stand alone.
            nxt = 0
            table += struct.pack('<I', nxt)
            out += table + extra
        for b in self.blobs:
            out += b + b'\0' * (len(b) & 1)
        return bytes(out)

    @staticmethod
    def _dummy(typ, vals):
        if is_ref(vals):
            return [0]
        if isinstance(vals, list):
            return [0 if is_ref(v) else v for v in vals]
        return vals

XYZ_TO_SRGB = [3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570]

def dng(name, orientation=1, raw='cfa', with_preview=True, raw_bytes=None,
        size=(W, H), bits=16, cut=None, raw_offset=None):
    t = Tiff()
    thumb_ref = t.blob(thumb)
    preview_ref = t.blob(preview) if with_preview else None
    pixels = cfa if raw == 'cfa' else linear
    raw_ref = t.blob(pixels)
    w, h = size
    count = raw_bytes if raw_bytes is not None else len(pixels)
    ifd0 = [
        (254, LONG, [1]), (256, LONG, [160]), (257, LONG, [100]), (258, SHORT, [8, 8, 8]),
        (259, SHORT, [1]), (262, SHORT, [2]), (271, ASCII, 'Pixmere'), (272, ASCII, 'DNG Test 1'),
        (273, LONG, thumb_ref), (274, SHORT, [orientation]), (277, SHORT, [3]),
        (278, LONG, [100]), (279, LONG, [len(thumb)]), (284, SHORT, [1]),
        (305, ASCII, 'fixtures-raw.sh'),
        (330, LONG, [('ifd', 'raw')] + ([('ifd', 'preview')] if with_preview else [])),
        (50706, BYTE, [1, 4, 0, 0]), (50707, BYTE, [1, 1, 0, 0]),
        (50708, ASCII, 'Pixmere DNG Test 1'),
        (50721, SRATIONAL, [(round(v * 10000), 10000) for v in XYZ_TO_SRGB]),
        (50728, RATIONAL, [(1, 1), (1, 1), (1, 2)]),   # camera white balance doubles blue
        (50778, SHORT, [21]),
    ]
    raw_ifd = [
        (254, LONG, [0]), (256, LONG, [w]), (257, LONG, [h]),
        (259, SHORT, [1]), (273, LONG, raw_ref if raw_offset is None else [raw_offset]), (278, LONG, [h]), (279, LONG, [count]),
        (284, SHORT, [1]), (50714, SHORT, [BLACK]), (50717, SHORT, [WHITE]),
    ]
    if raw == 'cfa':
        raw_ifd += [(258, SHORT, [bits]), (262, SHORT, [32803]), (277, SHORT, [1]),
                    (33421, SHORT, [2, 2]), (33422, BYTE, [0, 1, 1, 2]),
                    (50710, BYTE, [0, 1, 2]), (50711, SHORT, [1])]
    else:
        raw_ifd += [(258, SHORT, [bits] * 3), (262, SHORT, [34892]), (277, SHORT, [3])]
    ifds = [('ifd0', ifd0), ('raw', raw_ifd)]
    if with_preview:
        ifds.append(('preview', [
            (254, LONG, [1]), (256, LONG, [640]), (257, LONG, [400]), (258, SHORT, [8, 8, 8]),
            (259, SHORT, [7]), (262, SHORT, [6]), (273, LONG, preview_ref), (277, SHORT, [3]),
            (278, LONG, [400]), (279, LONG, [len(preview)]), (284, SHORT, [1]),
            (50970, LONG, [2]),
        ]))
    data = t.build(ifds)
    if cut is not None:
        data = data[:cut(len(data))]
    open(name, 'wb').write(data)

dng('raw-rggb.dng')
for n in range(1, 9):
    dng('raw-orient-%d.dng' % n, orientation=n)
dng('raw-linear.dng', raw='linear', with_preview=False)
dng('raw-nopreview.dng', with_preview=False)

# Damaged and hostile files. The raw strip is the last blob, so cutting the
# file shortens exactly the sensor data.
dng('raw-truncated.dng', cut=lambda n: n - len(cfa) // 2)
dng('raw-bad-offset.dng', raw_offset=0x7FFFFF00)
dng('raw-bad-depth.dng', bits=40)
dng('raw-bomb.dng', size=(100000, 100000))
EOF
rm -f raw-thumb.rgb raw-preview.jpg

# A plain TIFF with a camera maker's name, small enough that its IFD and Make
# text sit within the sniffed head: the layout, not the name, decides.
scene 32x20 -strip -alpha off -compress none -depth 8 raw-plain.tif
exiftool -q -q -overwrite_original -Make='NIKON CORPORATION' -Model='NIKON D750' raw-plain.tif
cp raw-plain.tif raw-plain-tiff.nef
rm -f raw-plain.tif
