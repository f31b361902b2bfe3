#!/usr/bin/env bash
# JPEG 2000, HEIF/AVIF and JPEG XR fixtures, written into OUTDIR (also the
# working directory). Each picture keeps its source (PNG, PGM, raw samples or
# TIFF) beside it, so the tests can compare against it and against the
# reference decoders. Needs ImageMagick, opj_compress (libopenjp2-tools),
# heif-enc (libheif-examples), JxrEncApp (libjxr-tools), exiftool, python3.
set -euo pipefail

out=${1:?usage: fixtures-modern.sh OUTDIR}
mkdir -p "$out"
cd "$out"

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in "$convert" opj_compress heif-enc JxrEncApp exiftool python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
im() { "$convert" "$@"; }
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@" >&2; exit 1; }; }

# ---------------------------------------------------------------- sources
im rose: -strip PNG24:modern-rgb.png
im rose: -strip \( -size 70x46 gradient:white-black \) -alpha off \
   -compose copy_opacity -composite PNG32:modern-rgba.png
im rose: -strip -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 modern-grey.png
im modern-rgba.png -strip -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 modern-greyalpha.png
# Resized at 16 bits so the samples are not multiples of 257.
im rose: -strip -resize 140x92 -depth 16 PNG48:modern-rgb16.png
im rose: -strip -type TrueColor BMP3:modern-rgb.bmp
im modern-rgba.png -define bmp:format=bmp4 BMP:modern-rgba.bmp
im modern-rgb16.png -strip -depth 16 -compress none modern-rgb16.tif
# Red to blue downwards, green growing to the left: a wrong reduction or row
# order shows in both directions.
im -size 4000x3000 gradient:red-blue \( -size 3000x4000 gradient:black-lime -rotate 90 \) \
   -compose plus -composite -depth 8 PNG24:modern-big.png

# Samples ImageMagick does not write: 12-bit and 1-bit grey, signed grey
# and full-range YCbCr 4:2:0.
python3 - <<'EOF'
import struct, subprocess

w, h = 61, 37
grey12 = [((x * 4095) // (w - 1) + y * 37) % 4096 for y in range(h) for x in range(w)]
with open('modern-grey12.pgm', 'wb') as f:
    f.write(b'P5\n%d %d\n4095\n' % (w, h))
    f.write(b''.join(struct.pack('>H', v) for v in grey12))

signed = [((x * 255) // (w - 1)) - 128 for y in range(h) for x in range(w)]
with open('modern-signed.raw', 'wb') as f:
    f.write(bytes(v & 0xFF for v in signed))

with open('modern-1bit.pgm', 'wb') as f:
    f.write(b'P5\n%d %d\n1\n' % (w, h))
    f.write(bytes(1 if (x // 4 + y // 4) % 2 else 0 for y in range(h) for x in range(w)))

# YCbCr from the rose, chroma averaged over 2 x 2 (opj_compress reads raw
# sub-sampled planes of even sizes only).
rgb = subprocess.run(['/usr/bin/convert', 'modern-rgb.png', '-depth', '8', 'rgb:-'],
                     check=True, capture_output=True).stdout
W, H = 70, 46
clamp = lambda v: max(0, min(255, int(round(v))))
Y, Cb, Cr = [], [], []
for i in range(W * H):
    r, g, b = rgb[3 * i:3 * i + 3]
    Y.append(clamp(0.299 * r + 0.587 * g + 0.114 * b))
    Cb.append(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
    Cr.append(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
def sub(plane):
    cw, ch = (W + 1) // 2, (H + 1) // 2
    outp = []
    for cy in range(ch):
        for cx in range(cw):
            vals = [plane[y * W + x] for y in (2 * cy, 2 * cy + 1) for x in (2 * cx, 2 * cx + 1) if x < W and y < H]
            outp.append(clamp(sum(vals) / len(vals)))
    return outp
with open('modern-ycc420.raw', 'wb') as f:
    f.write(bytes(Y) + bytes(sub(Cb)) + bytes(sub(Cr)))
with open('modern-ycc420-source.rgb', 'wb') as f:
    f.write(rgb)
EOF

# ---------------------------------------------------------------- JPEG 2000
# opj_compress is lossless unless told otherwise.
quiet opj_compress -i modern-rgb.png -o jp2-rgb.jp2
quiet opj_compress -i modern-rgb.png -o j2k-rgb.j2k
quiet opj_compress -i modern-rgba.png -o jp2-rgba.jp2
quiet opj_compress -i modern-grey.png -o jp2-grey.jp2
quiet opj_compress -i modern-greyalpha.png -o jp2-greyalpha.jp2
quiet opj_compress -i modern-rgb16.png -o jp2-rgb16.jp2
quiet opj_compress -i modern-grey12.pgm -o jp2-grey12.jp2
quiet opj_compress -i modern-signed.raw -F 61,37,1,8,s -o j2k-signed.j2k
# opj_compress keeps 1-bit samples only from TIFF.
im modern-1bit.pgm -normalize -depth 1 -define tiff:photometric=min-is-black -compress none modern-1bit.tif
quiet opj_compress -i modern-1bit.tif -o j2k-1bit.j2k
quiet opj_compress -i modern-ycc420.raw -F 70,46,3,8,u@1x1:2x2:2x2 -o jp2-ycc420.jp2
quiet opj_compress -i modern-rgb.png -n 3 -r 4 -o jp2-lossy.jp2
quiet opj_compress -i modern-big.png -n 5 -r 40 -o jp2-big.jp2

python3 - <<'EOF'
import struct

def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    pos, out = start, []
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        head = 8
        if size == 1:
            size, = struct.unpack('>Q', data[pos + 8:pos + 16]); head = 16
        elif size == 0:
            size = end - pos
        out.append((kind, pos, head, size))
        pos += size
    return out

def box(kind, body):
    return struct.pack('>I4s', 8 + len(body), kind) + body

# An ICC profile in the colr box (method 2) instead of the enumerated space.
good = open('jp2-rgb.jp2', 'rb').read()
icc = open('test.icc', 'rb').read() if __import__('os').path.exists('test.icc') else None
if icc is None:
    raise SystemExit('test.icc is made by make-fixtures.sh before this script runs')
parts = []
for kind, pos, head, size in boxes(good):
    if kind == b'jp2h':
        inner = b''
        for k, p, hd, sz in boxes(good, pos + head, pos + size):
            body = good[p + hd:p + sz]
            if k == b'colr':
                body = bytes([2, 0, 0]) + icc
            inner += box(k, body)
        parts.append(box(b'jp2h', inner))
    else:
        parts.append(good[pos:pos + size])
open('jp2-icc.jp2', 'wb').write(b''.join(parts))

# Damaged and hostile files.
def cut(src, dst, fraction=0.6):
    d = open(src, 'rb').read()
    open(dst, 'wb').write(d[:int(len(d) * fraction)])
cut('jp2-rgb.jp2', 'jp2-truncated.jp2')
cut('j2k-rgb.j2k', 'j2k-truncated.j2k')
d = bytearray(open('j2k-rgb.j2k', 'rb').read())
sod = d.index(b'\xff\x93')
for i in range(sod + 40, sod + 200):
    d[i] ^= 0xA5
open('j2k-corrupt.j2k', 'wb').write(bytes(d))
# SIZ claims 60000 x 60000 (Xsiz, Ysiz right after Rsiz; XTsiz, YTsiz 16 bytes
# later); only the header follows.
d = bytearray(open('j2k-rgb.j2k', 'rb').read())
siz = d.index(b'\xff\x51')
d[siz + 6:siz + 14] = struct.pack('>II', 60000, 60000)
d[siz + 22:siz + 30] = struct.pack('>II', 60000, 60000)   # one tile
open('j2k-bomb.j2k', 'wb').write(bytes(d[:siz + 300]))
# Within the pixel limit, but every component of the claim would need
# gigabytes of decoder memory: 20000 x 20000 x 3 components.
d = bytearray(open('jp2-rgb.jp2', 'rb').read())
siz = d.index(b'\xff\x51')
d[siz + 6:siz + 14] = struct.pack('>II', 20000, 20000)
d[siz + 22:siz + 30] = struct.pack('>II', 20000, 20000)
ihdr = d.index(b'ihdr')
d[ihdr + 4:ihdr + 12] = struct.pack('>II', 20000, 20000)
open('jp2-bomb.jp2', 'wb').write(bytes(d))
EOF

# ---------------------------------------------------------------- HEIF / AVIF
# -L with 4:4:4 and the identity matrix is (nearly) lossless.
lossless=(-L -p chroma=444 --matrix_coefficients=0)
quiet heif-enc "${lossless[@]}" modern-rgb.png -o heic-rgb.heic
quiet heif-enc "${lossless[@]}" modern-rgba.png -o heic-rgba.heic
quiet heif-enc -q 80 modern-rgb.png -o heic-lossy.heic
# The test profile as an iCCP chunk (ImageMagick will not embed it).
python3 - <<'PY'
import struct, zlib
data = open('modern-rgb.png', 'rb').read()
pos, parts = 8, []
while pos < len(data):
    length, = struct.unpack('>I', data[pos:pos + 4])
    parts.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]))
    pos += 12 + length
chunk = lambda k, b: struct.pack('>I', len(b)) + k + b + struct.pack('>I', zlib.crc32(k + b))
i = next(n for n, (k, _) in enumerate(parts) if k == b'IDAT')
parts.insert(i, (b'iCCP', b'Test RGB\0\0' + zlib.compress(open('test.icc', 'rb').read())))
open('modern-icc.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + b''.join(chunk(k, b) for k, b in parts))
PY
quiet heif-enc "${lossless[@]}" modern-icc.png -o heic-icc.heic
# Two top-level images: the rose and its mirror image.
im modern-rgb.png -flop PNG24:modern-rgb-flop.png
quiet heif-enc "${lossless[@]}" modern-rgb.png modern-rgb-flop.png -o heic-two.heic
# heif-enc copies EXIF and XMP from a JPEG source (and resets the EXIF
# orientation to 1, as it should).
im modern-rgb.png -strip -quality 95 modern-meta.jpg
exiftool -q -q -overwrite_original -n -Orientation#=1 -Artist=Pixmere -XMP-dc:Title="Pixmere HEIF XMP" modern-meta.jpg
quiet heif-enc -q 90 modern-meta.jpg -o heic-exif.heic
if heif-enc --list-encoders 2>/dev/null | grep -q '^AVIF'; then
    quiet heif-enc -A "${lossless[@]}" modern-rgb.png -o avif-rgb.avif
    quiet heif-enc -A "${lossless[@]}" modern-rgba.png -o avif-rgba.avif
fi

python3 - <<'EOF'
import struct

def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if size < 8 or pos + size > end:
            break
        yield kind, pos, size
        pos += size

def find(data, path, start=0, end=None):
    end = len(data) if end is None else end
    kind, rest = path[0], path[1:]
    for k, pos, size in boxes(data, start, end):
        if k == kind:
            # meta is a full box: four bytes of version and flags first.
            body = pos + 8 + (4 if k == b'meta' else 0)
            return (pos, size) if not rest else find(data, rest, body, pos + size)
    raise SystemExit('box not found: %r' % kind)

# The EXIF orientation that heif-enc reset to 1 set to 6 again, as cameras
# write it beside an irot box.
d = bytearray(open('heic-exif.heic', 'rb').read())
for magic, fmt in ((b'MM\0*', '>'), (b'II*\0', '<')):
    at = d.find(magic)
    if at >= 0:
        break
ifd = at + struct.unpack(fmt + 'I', d[at + 4:at + 8])[0]
count = struct.unpack(fmt + 'H', d[ifd:ifd + 2])[0]
for i in range(count):
    e = ifd + 2 + 12 * i
    tag, typ = struct.unpack(fmt + 'HH', d[e:e + 4])
    if tag == 0x0112:
        d[e + 8:e + 10] = struct.pack(fmt + 'H', 6)
        break
else:
    raise SystemExit('no orientation tag in the EXIF block')
open('heic-exif6.heic', 'wb').write(bytes(d))

# A 90-degree rotation (irot, angle 1 = 90 degrees anti-clockwise) in place
# of the equally long pixi property, so no offset in the file moves.
def with_transform(src, dst, kind, value):
    d = bytearray(open(src, 'rb').read())
    pos, size = find(d, [b'meta', b'iprp', b'ipco'])
    for k, p, s in boxes(d, pos + 8, pos + size):
        if k == b'pixi':
            d[p + 4:p + 8] = kind
            d[p + 8:p + s] = bytes([value]) + bytes(s - 9)
            break
    else:
        raise SystemExit('no pixi property')
    open(dst, 'wb').write(bytes(d))
with_transform('heic-exif6.heic', 'heic-irot.heic', b'irot', 1)

def cut(src, dst, fraction=0.6):
    d = open(src, 'rb').read()
    open(dst, 'wb').write(d[:int(len(d) * fraction)])
cut('heic-rgb.heic', 'heic-truncated.heic')
d = bytearray(open('heic-rgb.heic', 'rb').read())
pos, size = find(d, [b'mdat'])
for i in range(pos + 16, min(pos + size, pos + 400)):
    d[i] ^= 0x5A
open('heic-corrupt.heic', 'wb').write(bytes(d))
# Every ispe property (heif-enc writes two) claims 100000 x 100000.
d = bytearray(open('heic-rgb.heic', 'rb').read())
at = d.find(b'ispe')
while at >= 0:
    d[at + 8:at + 16] = struct.pack('>II', 100000, 100000)
    at = d.find(b'ispe', at + 4)
open('heic-bomb.heic', 'wb').write(bytes(d))
EOF

# ---------------------------------------------------------------- JPEG XR
quiet JxrEncApp -i modern-rgb.bmp -o jxr-rgb.jxr
quiet JxrEncApp -i modern-rgba.bmp -o jxr-rgba.jxr -c 22 -a 3
quiet JxrEncApp -i modern-rgba.bmp -o jxr-rgba-planar.jxr -c 22 -a 2
quiet JxrEncApp -i modern-rgb.bmp -o jxr-lossy.jxr -q 0.7
quiet JxrEncApp -i modern-rgb16.tif -o jxr-rgb48.jxr -c 10
im modern-grey.png -depth 8 modern-grey.pgm
quiet JxrEncApp -i modern-grey.pgm -o jxr-grey.jxr -c 2
# JxrEncApp reads 16-bit PNM samples in the wrong byte order; TIFF works.
im rose: -strip -resize 140x92 -colorspace Gray -depth 16 -compress none modern-grey16.tif
quiet JxrEncApp -i modern-grey16.tif -o jxr-grey16.jxr -c 3
# JxrEncApp takes the resolution from the BMP header.
im rose: -strip -units PixelsPerInch -density 300x150 -type TrueColor BMP3:modern-dpi.bmp
quiet JxrEncApp -i modern-dpi.bmp -o jxr-dpi.jxr

python3 - <<'EOF'
import struct

def entries(d):
    ifd, = struct.unpack('<I', d[4:8])
    n, = struct.unpack('<H', d[ifd:ifd + 2])
    for i in range(n):
        e = ifd + 2 + 12 * i
        yield (e,) + struct.unpack('<HHII', d[e:e + 12])

def tag(d, t):
    return next(v for e, tg, ty, c, v in entries(d) if tg == t)

good = open('jxr-rgb.jxr', 'rb').read()
open('jxr-truncated.jxr', 'wb').write(good[:int(len(good) * 0.6)])
# The codestream cut short while the container still claims all of it is
# there is refused before jxrlib sees it; here the byte count is made to
# agree with the cut, so the damage reaches the decoder.
d = bytearray(good[:int(len(good) * 0.6)])
for e, tg, ty, c, v in entries(d):
    if tg == 0xBCC1:
        d[e + 8:e + 12] = struct.pack('<I', len(d) - tag(d, 0xBCC0))
open('jxr-truncated-consistent.jxr', 'wb').write(bytes(d))
d = bytearray(good)
start = tag(good, 0xBCC0) + 40
for i in range(start, min(len(d), start + 300)):
    d[i] ^= 0x5A
open('jxr-corrupt.jxr', 'wb').write(bytes(d))
# Four bytes of entropy-coded data changed so that jxrlib (and JxrDecApp)
# crashes with SIGSEGV in DecodeSignificantRun.
d = bytearray(good)
at = tag(good, 0xBCC0) + 1007
for i, x in enumerate((147, 247, 2, 20)):
    d[at + i] ^= x
open('jxr-crash.jxr', 'wb').write(bytes(d))
# Container and codestream both claim 100000 x 100000.
d = bytearray(good)
for e, tg, ty, c, v in entries(d):
    if tg in (0xBC80, 0xBC81):
        d[e + 8:e + 12] = struct.pack('<I', 100000)
cs = tag(good, 0xBCC0)
d[cs + 10] &= 0x7F   # long header: 32-bit sizes
d[cs + 12:cs + 16] = struct.pack('>I', 99999)
d[cs + 16:cs + 20] = struct.pack('>I', 99999)
open('jxr-bomb.jxr', 'wb').write(bytes(d))
# The codestream claims far more than the container's 70 x 46.
d = bytearray(good)
d[cs + 12:cs + 16] = struct.pack('>HH', 6999, 4599)
open('jxr-size-mismatch.jxr', 'wb').write(bytes(d))
EOF

rm -f modern-meta.jpg modern-icc.png modern-rgb-flop.png modern-dpi.bmp
