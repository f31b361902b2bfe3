#!/usr/bin/env bash
# Photoshop and Windows Metafile fixtures for the PSD and WMF readers: PSDs
# written byte by byte (layers, RLE, 16 bits, CMYK, indexed, bitmap), one
# written by ImageMagick, small metafiles, and damaged or hostile files.
set -euo pipefail
out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
cd "$out"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

python3 - <<'EOF'
import struct

def packbits(row):
    out, i, n = bytearray(), 0, len(row)
    while i < n:
        j = i
        while j < n and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i), row[i]])
            i = j
            continue
        j = i
        while j < n and j - i < 128 and not (j + 2 < n and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + bytes(row[i:j])
        i = j
    return bytes(out)

def pascal(name, align):
    b = bytes([len(name)]) + name
    while len(b) % align:
        b += b'\0'
    return b

def rows_of(plane, width, depth):
    per = width * depth // 8 if depth >= 8 else (width + 7) // 8
    return [plane[k:k + per] for k in range(0, len(plane), per)]

def channel_data(plane, width, height, depth, rle, psb=False):
    """One layer channel: compression word and data."""
    rows = rows_of(plane, width, depth)
    if not rle:
        return struct.pack('>H', 0) + b''.join(rows)
    packed = [packbits(r) for r in rows]
    fmt = '>I' if psb else '>H'
    return struct.pack('>H', 1) + b''.join(struct.pack(fmt, len(p)) for p in packed) + b''.join(packed)

def image_data(planes, width, depth, rle):
    if not rle:
        return struct.pack('>H', 0) + b''.join(planes)
    packed = [[packbits(r) for r in rows_of(p, width, depth)] for p in planes]
    counts = b''.join(struct.pack('>H', len(r)) for rows in packed for r in rows)
    return struct.pack('>H', 1) + counts + b''.join(r for rows in packed for r in rows)

def layer_info(layers, depth, negative=False):
    """layers: dicts with top, left, bottom, right, channels [(id, plane)], opacity, hidden, name, uname."""
    recs, data = b'', b''
    for l in layers:
        w, h = l['right'] - l['left'], l['bottom'] - l['top']
        chans = [(cid, channel_data(p, w, h, depth, l.get('rle', True))) for cid, p in l['channels']]
        recs += struct.pack('>iiiiH', l['top'], l['left'], l['bottom'], l['right'], len(chans))
        for cid, blob in chans:
            recs += struct.pack('>hI', cid, len(blob))
        recs += b'8BIM' + l.get('blend', b'norm') + bytes([l['opacity'], 0, 2 if l['hidden'] else 0, 0])
        extra = struct.pack('>I', 0) + struct.pack('>I', 0) + pascal(l['name'], 4)
        if 'uname' in l:
            u = l['uname'].encode('utf-16-be')
            body = struct.pack('>I', len(u) // 2) + u
            while len(body) % 4:
                body += b'\0'
            extra += b'8BIMluni' + struct.pack('>I', len(body)) + body
        recs += struct.pack('>I', len(extra)) + extra
        data += b''.join(blob for _, blob in chans)
    count = -len(layers) if negative else len(layers)
    body = struct.pack('>h', count) + recs + data
    if len(body) % 2:
        body += b'\0'
    return body

def psd(path, width, height, mode, depth, planes, layers=(), merged=True, rle=True,
        palette=b'', lr16=False, version=1, channels=None):
    head = b'8BPS' + struct.pack('>H', version) + bytes(6)
    head += struct.pack('>HIIHH', channels or len(planes), height, width, depth, mode)
    res = b''
    vinfo = struct.pack('>IB', 1, 1 if merged else 0) + b'\0\0\0\0' * 3
    # An odd-sized resource is padded to an even length.
    res += b'8BIM' + struct.pack('>H', 0x0421) + b'\0\0' + struct.pack('>I', len(vinfo)) + vinfo + b'\0'
    resolution = struct.pack('>IHHIHH', 150 << 16, 1, 1, 300 << 16, 1, 1)
    res += b'8BIM' + struct.pack('>H', 0x03ED) + b'\0\0' + struct.pack('>I', len(resolution)) + resolution
    lm = b''
    if layers:
        li = layer_info(layers, depth)
        if lr16:
            lm = struct.pack('>I', 0) + struct.pack('>I', 0) + b'8BIMLr16' + struct.pack('>I', len(li)) + li
        else:
            lm = struct.pack('>I', len(li)) + li + struct.pack('>I', 0)
    data = head + struct.pack('>I', len(palette)) + palette + struct.pack('>I', len(res)) + res
    data += struct.pack('>I', len(lm)) + lm + image_data(planes, width, depth, rle)
    open(path, 'wb').write(data)
    return data

W, H = 24, 16
bg = [((x * 10) % 256, (y * 15) % 256, (x * y) % 256) for y in range(H) for x in range(W)]
red = dict(left=4, top=3, right=12, bottom=11, opacity=128, hidden=False, name=b'Red square')
blue = dict(left=14, top=6, right=20, bottom=11, opacity=255, hidden=True, name=b'Blue',
            uname='Blau \u2713 hidden')
def plane(values):
    return bytes(values)
rw, rh = 8, 8
red['channels'] = [(-1, plane([255 if (x + y) % 4 else 200 for y in range(rh) for x in range(rw)])),
                   (0, plane([255] * 64)), (1, plane([0] * 64)), (2, plane([0] * 64))]
blue['channels'] = [(0, plane([0] * 30)), (1, plane([0] * 30)), (2, plane([255] * 30))]
background = dict(left=0, top=0, right=W, bottom=H, opacity=255, hidden=False, name=b'Background',
                  channels=[(0, plane([p[0] for p in bg])), (1, plane([p[1] for p in bg])),
                            (2, plane([p[2] for p in bg]))])
# The merged picture: the background with the red square at half opacity.
comp = list(bg)
for y in range(3, 11):
    for x in range(4, 12):
        a = (255 if (x - 4 + y - 3) % 4 else 200) / 255 * 128 / 255
        r, g, b = comp[y * W + x]
        comp[y * W + x] = (round(255 * a + r * (1 - a)), round(g * (1 - a)), round(b * (1 - a)))
cplanes = [plane([p[c] for p in comp]) for c in range(3)]
layers = [background, red, blue]
psd('psd-layers.psd', W, H, 3, 8, cplanes, layers)
psd('psd-layers-raw.psd', W, H, 3, 8, cplanes, layers, rle=False)
white = [plane([255] * (W * H))] * 3
psd('psd-no-merged.psd', W, H, 3, 8, white, layers, merged=False)
psd('psd-flat.psd', W, H, 3, 8, cplanes)

# 16-bit grey with one 16-bit layer in an Lr16 block; values are not
# multiples of 257, so the reduction has to round.
GW, GH = 20, 12
def grey16(x, y):
    return (x * 3277 + y * 1111 + 128) % 65536
g16 = b''.join(struct.pack('>H', grey16(x, y)) for y in range(GH) for x in range(GW))
layer16 = dict(left=2, top=1, right=10, bottom=5, opacity=255, hidden=False, name=b'Grey layer',
               channels=[(0, b''.join(struct.pack('>H', 40000 + x * 97 + y * 31) for y in range(4) for x in range(8)))])
psd('psd-grey16.psd', GW, GH, 1, 16, [g16], [layer16], rle=False, lr16=True)

# CMYK, stored inverted (255 = no ink).
CW, CH = 16, 8
cmyk = [plane([255 - ((x * 16 + c * 40 + y * 8) % 256) for y in range(CH) for x in range(CW)]) for c in range(4)]
psd('psd-cmyk.psd', CW, CH, 4, 8, cmyk)

# Indexed and bitmap.
pal = bytes(i for i in range(256)) + bytes(255 - i for i in range(256)) + bytes((i * 7) % 256 for i in range(256))
psd('psd-indexed.psd', 16, 8, 2, 8, [plane([(x * 16 + y * 3) % 256 for y in range(8) for x in range(16)])],
    rle=False, palette=pal)
bits = bytes((0xA5 ^ (y * 17)) & 0xFF for y in range(10) for _ in range(2))
psd('psd-bitmap.psd', 13, 10, 0, 1, [bits], rle=False)

# Bad files.
good = open('psd-layers.psd', 'rb').read()
open('psd-truncated.psd', 'wb').write(good[:len(good) * 6 // 10])
# A merged-image row whose run goes past the row's end.
rows = b''.join(bytes([256 - 127, 9]) for _ in range(H * 3))
counts = b''.join(struct.pack('>H', 2) for _ in range(H * 3))
flat = open('psd-flat.psd', 'rb').read()
head = 26 + 4 + struct.unpack('>I', flat[26:30])[0]
res_len = struct.unpack('>I', flat[head:head + 4])[0]
lm_at = head + 4 + res_len
img_at = lm_at + 4 + struct.unpack('>I', flat[lm_at:lm_at + 4])[0]
open('psd-rle-overrun.psd', 'wb').write(flat[:img_at] + struct.pack('>H', 1) + counts + rows)
# Header sizes: a PSB claiming 300000 x 300000, a PSD beyond its 30000 limit.
psd('psd-huge.psb', 300000, 300000, 3, 8, [b'\0'] * 3, rle=False, version=2)
bad = bytearray(flat)
bad[14:22] = struct.pack('>II', 300000, 300000)
open('psd-huge.psd', 'wb').write(bytes(bad))
# A layer whose bounds claim 2^30 x 2^30 pixels, one with inverted bounds,
# and a layer count far beyond what the section holds.
huge = dict(background, right=1 << 30, bottom=1 << 30)
psd('psd-layer-bounds.psd', W, H, 3, 8, cplanes, [huge])
inverted = dict(background, left=W, right=0)
psd('psd-layer-inverted.psd', W, H, 3, 8, cplanes, [inverted])
data = bytearray(good)
lm_at = 26 + 4 + 4 + struct.unpack('>I', good[30:34])[0]
data[lm_at + 8:lm_at + 10] = struct.pack('>h', 30000)
open('psd-layer-count.psd', 'wb').write(bytes(data))
bad = bytearray(flat)
bad[12:14] = struct.pack('>H', 0)
open('psd-no-channels.psd', 'wb').write(bytes(bad))

# Windows Metafiles: a placeable header (4 x 2 inches at 100 units per inch,
# i.e. 288 x 144 pixels at 72 dpi), a red rectangle on the left half and a
# blue diamond on the right half.
def wmf(path, right, bottom, inch, shapes=True):
    recs = []
    def rec(func, *words):
        recs.append(struct.pack('<IH', 3 + len(words), func) + b''.join(struct.pack('<h', w) for w in words))
    def colour(r, g, b):
        return (r | g << 8, b)
    rec(0x020B, 0, 0)                       # SetWindowOrg
    rec(0x020C, bottom, right)              # SetWindowExt
    if shapes:
        rec(0x02FC, 0, *colour(255, 0, 0), 0)   # CreateBrushIndirect: solid red -> object 0
        rec(0x02FA, 5, 0, 0, 0, 0)              # CreatePenIndirect: PS_NULL -> object 1
        rec(0x02FC, 0, *colour(0, 0, 255), 0)   # solid blue -> object 2
        rec(0x012D, 1)
        rec(0x012D, 0)
        rec(0x041B, bottom * 9 // 10, right * 9 // 20, bottom // 10, right // 20)     # Rectangle
        rec(0x012D, 2)
        # Polygon: a diamond (libwmf's gd device leaves filled ellipses empty).
        rec(0x0324, 4, right * 3 // 4, bottom // 10, right * 19 // 20, bottom // 2,
            right * 3 // 4, bottom * 9 // 10, right * 11 // 20, bottom // 2)
    rec(0x0000)
    body = b''.join(recs)
    maxrec = max(len(r) for r in recs) // 2
    header = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(body)) // 2, 3, maxrec, 0)
    place = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, right, bottom, inch, 0)
    check = 0
    for i in range(0, 20, 2):
        check ^= struct.unpack('<H', place[i:i + 2])[0]
    place += struct.pack('<H', check)
    data = place + header + body
    open(path, 'wb').write(data)
    return data

w = wmf('wmf-shapes.wmf', 400, 200, 100)
open('wmf-standard.wmf', 'wb').write(w[22:])   # no placeable header
wmf('wmf-big.wmf', 20000, 10000, 100)          # 200 x 100 inches
open('wmf-truncated.wmf', 'wb').write(w[:22 + 18 + 10])
EOF

# ImageMagick's own PSDs: the merged image plus one layer holding the same
# picture. (Its reader rejects the layered files it writes from several
# pictures, so those are not used.)
"$convert" rose: -compress RLE psd-im-rle.psd
"$convert" rose: -compress None psd-im-raw.psd
"$convert" rose: -depth 16 -evaluate multiply 0.97 psd-im-rgb16.psd
"$convert" rose: -colorspace CMYK psd-im-cmyk.psd
