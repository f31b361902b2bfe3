#!/usr/bin/env bash
# BMP, PCX, TGA and PNM fixtures: every variant ImageMagick writes, the ones
# it cannot write crafted with python3, and damaged or hostile files for
# each reader. Run from make-fixtures.sh with the output folder as $1.
set -euo pipefail

out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
cd "$out"

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
im() { "$convert" "$@"; }

# A picture with transparency: rose with alpha growing to the right and a
# fully transparent top-left corner.
im rose: -alpha set -channel A -fx 'i/w' +channel \
   -region 8x8+0+0 -channel A -evaluate set 0 +channel +region -strip simple-alpha.png

# ---------------------------------------------------------------- BMP
im rose: BMP3:bmp-24.bmp
im rose: -type palette -compress none BMP3:bmp-8.bmp
im rose: -colors 16 -compress none BMP3:bmp-4.bmp
im rose: -monochrome BMP3:bmp-1.bmp
im rose: -type palette -compress RLE BMP3:bmp-rle8.bmp
im rose: -define bmp:subtype=RGB565 BMP:bmp-565.bmp
im rose: -define bmp:subtype=RGB555 BMP:bmp-555-bitfields.bmp
im simple-alpha.png -define bmp:subtype=ARGB4444 BMP:bmp-argb4444.bmp
im simple-alpha.png BMP:bmp-32-alpha.bmp
im rose: BMP2:bmp-os2-24.bmp
im rose: -type palette BMP2:bmp-os2-8.bmp
im rose: -units PixelsPerInch -density 96x300 BMP3:bmp-dpi.bmp

# ---------------------------------------------------------------- PCX
im rose: PCX:pcx-24.pcx
im rose: -type palette PCX:pcx-8.pcx
im rose: -units PixelsPerInch -density 150x75 PCX:pcx-dpi.pcx

# ---------------------------------------------------------------- TGA
im rose: TGA:tga-24.tga
im rose: -compress RLE TGA:tga-24-rle.tga
im simple-alpha.png TGA:tga-32.tga
im simple-alpha.png -compress RLE TGA:tga-32-rle.tga
im rose: -type palette TGA:tga-cm.tga
im rose: -type palette -compress RLE TGA:tga-cm-rle.tga
im rose: -colorspace gray TGA:tga-grey.tga
im rose: -colorspace gray -compress RLE TGA:tga-grey-rle.tga
im rose: -set comment 'Rose from ImageMagick' TGA:tga-id.tga
# Large enough that its truncated copy still exceeds the sniff window.
im rose: -resize 400x300! TGA:tga-large.tga

# ---------------------------------------------------------------- PNM
im rose: -type bilevel -compress none PBM:pnm-p1.pbm
im rose: -type bilevel PBM:pnm-p4.pbm
im rose: -colorspace gray -compress none PGM:pnm-p2.pgm
im rose: -colorspace gray PGM:pnm-p5.pgm
im rose: -compress none PPM:pnm-p3.ppm
im rose: PPM:pnm-p6.ppm
im rose: -colorspace gray -depth 16 PGM:pnm-p5-16.pgm
im rose: -depth 16 PPM:pnm-p6-16.ppm
im rose: -depth 16 -compress none PPM:pnm-p3-16.ppm
im rose: -colorspace gray -depth 4 PGM:pnm-p5-maxval15.pgm
im rose: -depth 10 PPM:pnm-p6-maxval1023.ppm
im simple-alpha.png PAM:pnm-p7-rgba.pam
im rose: -colorspace gray PAM:pnm-p7-grey.pam
im rose: -crop 13x9+20+20 +repage -type bilevel PBM:pnm-p4-odd.pbm

python3 - <<'EOF'
import os
import struct

# ------------------------------------------------------------ helpers
def bmp_file(info, palette=b'', pixels=b''):
    off = 14 + len(info) + len(palette)
    body = info + palette + pixels
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, off) + body

def info40(w, h, bpp, comp=0, colors=0, size=0, ppm=0):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, comp, size, ppm, ppm, colors, 0)

def bmp_rows(rows):
    out = b''
    for r in rows:
        stride = (len(r) + 3) & ~3
        out += r + bytes(stride - len(r))
    return out

def read(name):
    return open(name, 'rb').read()

def write(name, data):
    open(name, 'wb').write(data)

def pattern(w, h, n, seed=7):
    return [[(x * 3 + y * 5 + seed * (x ^ y)) % n for x in range(w)] for y in range(h)]

palette16 = [(i * 17, 255 - i * 13, (i * 71) % 256) for i in range(16)]
palette16[0] = (10, 200, 30)   # the colour RLE leaves undefined pixels in

# ------------------------------------------------------------ BMP
# Top-down 24-bit: ImageMagick's bottom-up file with its rows reversed and a
# negative height.
src = read('bmp-24.bmp')
off, = struct.unpack('<I', src[10:14])
w, h = struct.unpack('<ii', src[18:26])
stride = (w * 3 + 3) & ~3
rows = [src[off + i * stride: off + (i + 1) * stride] for i in range(h)]
write('bmp-24-topdown.bmp', src[:22] + struct.pack('<i', -h) + src[26:off] + b''.join(reversed(rows)))

# 16-bit BI_RGB (5-5-5 by default) and 32-bit BI_RGB whose fourth byte is
# unused: a gradient over every 5-bit level.
w, h = 32, 8
px16 = [[((x & 31) << 10) | (((x + y * 4) & 31) << 5) | ((31 - x) & 31) for x in range(w)] for y in range(h)]
write('bmp-555.bmp', bmp_file(info40(w, h, 16), pixels=bmp_rows([struct.pack('<%dH' % w, *r) for r in px16])))
px32 = [b''.join(bytes([x * 8, y * 30, 255 - x * 8, 0]) for x in range(w)) for y in range(h)]
write('bmp-32-rgb.bmp', bmp_file(info40(w, h, 32), pixels=b''.join(px32)))

# BI_BITFIELDS with the masks after a 40-byte header, blue and red swapped
# against the usual order.
masks = struct.pack('<III', 0x000000FF, 0x0000FF00, 0x00FF0000)
px = [b''.join(bytes([255 - x * 8, y * 30, x * 8, 0]) for x in range(w)) for y in range(h)]
write('bmp-bitfields-40.bmp', bmp_file(info40(w, h, 32, comp=3) + masks, pixels=b''.join(px)))

# V5 header with an alpha mask, but every alpha byte zero: not transparency.
v5 = read('bmp-32-alpha.bmp')
off, = struct.unpack('<I', v5[10:14])
pix = bytearray(v5[off:])
for i in range(3, len(pix), 4):
    pix[i] = 0
write('bmp-32-zero-alpha.bmp', v5[:off] + bytes(pix))

# BI_RGB with a 40-byte header, the fourth bytes holding real alpha.
w, h = struct.unpack('<ii', v5[18:26])
write('bmp-32-rgb-alpha.bmp', bmp_file(info40(w, h, 32), pixels=v5[off:]))

def pal_bytes(colours):
    return b''.join(bytes([b, g, r, 0]) for r, g, b in colours)

# RLE4 (ImageMagick writes only RLE8): runs, odd literals, a delta jump, an
# early end of line and an early end of bitmap. Undefined pixels keep index 0.
w, h = 13, 7
rle = bytearray()
rle += bytes([5, 0x12]) + bytes([0, 8, 0x34, 0x56, 0x78, 0x9A]) + bytes([0, 0])      # row 0: 5 + 8
rle += bytes([0, 3, 0xBC, 0xD0]) + bytes([0, 2, 4, 0]) + bytes([6, 0xEF]) + bytes([0, 0])   # row 1: 3, skip 4, 6
rle += bytes([0, 0])                                                                  # row 2: empty
rle += bytes([0, 2, 2, 1]) + bytes([11, 0x3C]) + bytes([0, 0])                        # row 3 skipped, row 4 from x=2
rle += bytes([13, 0x77]) + bytes([0, 0])                                              # row 5
rle += bytes([4, 0x5A]) + bytes([0, 1])                                               # row 6: 4, then the end
write('bmp-rle4.bmp', bmp_file(info40(w, h, 4, comp=2, colors=16, size=len(rle)), pal_bytes(palette16), bytes(rle)))

# RLE8 with the same escapes; a 200-colour palette.
palette200 = [((i * 37) % 256, (i * 11) % 256, 255 - i) for i in range(200)]
palette200[0] = (250, 240, 10)
w, h = 10, 6
rle = bytearray()
rle += bytes([4, 17, 0, 6]) + bytes(range(100, 106)) + bytes([0, 0])        # row 0: 4 + 6
rle += bytes([0, 3, 150, 151, 152, 0]) + bytes([0, 2, 3, 1]) + bytes([4, 199]) + bytes([0, 0])   # rows 1-2
rle += bytes([0, 0])                                                         # row 3: empty
rle += bytes([10, 42, 0, 0]) + bytes([2, 5]) + bytes([0, 1])                 # rows 4-5, then the end
write('bmp-rle8-delta.bmp', bmp_file(info40(w, h, 8, comp=1, colors=200, size=len(rle)), pal_bytes(palette200), bytes(rle)))

# Bad BMP files.
good = read('bmp-24.bmp')
write('bmp-truncated.bmp', good[:len(good) * 6 // 10])
# A delta jump far outside the image, at the RLE command nearest the middle.
rle8 = bytearray(read('bmp-rle8.bmp'))
pos, = struct.unpack('<I', rle8[10:14])
mid = (pos + len(rle8)) // 2
while pos < mid:
    n, c = rle8[pos], rle8[pos + 1]
    pos += 2 if n or c < 2 else 4 if c == 2 else 2 + ((c + 1) & ~1)
rle8[pos:pos + 4] = b'\x00\x02\xff\xff'
write('bmp-corrupt.bmp', bytes(rle8))
write('bmp-bomb.bmp', bmp_file(info40(1000000, 1000000, 24), pixels=bytes(300)))
write('bmp-bomb-rle.bmp', bmp_file(info40(100000, 100000, 8, comp=1, colors=2), pal_bytes([(0, 0, 0), (255, 255, 255)]),
                                   bytes([0, 1])))
rle = bytes([20, 1, 0, 0, 0, 1])                # a 20-pixel run in a 10-pixel row
write('bmp-rle-overflow.bmp', bmp_file(info40(10, 2, 8, comp=1, colors=2), pal_bytes([(0, 0, 0), (255, 255, 255)]), rle))
rle = bytes([10, 1, 0, 0, 10, 1, 0, 0, 10, 1, 0, 1])   # three rows of data for a 2-row image
write('bmp-rle-extra-rows.bmp', bmp_file(info40(10, 2, 8, comp=1, colors=2), pal_bytes([(0, 0, 0), (255, 255, 255)]), rle))
write('bmp-bad-index.bmp', bmp_file(info40(4, 2, 8, colors=2), pal_bytes([(0, 0, 0), (255, 255, 255)]),
                                    bytes([0, 1, 1, 0, 1, 7, 0, 1])))
write('bmp-bad-header.bmp', good[:14] + struct.pack('<I', 41) + good[18:])

# ------------------------------------------------------------ PCX
def pcx_rle(line):
    out, i = bytearray(), 0
    while i < len(line):
        n = 1
        while i + n < len(line) and n < 63 and line[i + n] == line[i]:
            n += 1
        if n > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | n, line[i]])
        else:
            out.append(line[i])
        i += n
    return bytes(out)

def pcx_header(w, h, bpp, planes, bpl, version=5, encoding=1, palette=b'', dpi=(0, 0), info=1):
    pal = (palette + bytes(48))[:48]
    hdr = struct.pack('<BBBBHHHHHH', 10, version, encoding, bpp, 0, 0, w - 1, h - 1, dpi[0], dpi[1])
    hdr += pal + bytes([0, planes]) + struct.pack('<HH', bpl, info)
    return hdr + bytes(128 - len(hdr))

def pcx_file(w, h, bpp, planes, lines, **kw):
    bpl = len(lines[0]) // planes
    data = b''.join(pcx_rle(l) if kw.get('encoding', 1) else l for l in lines)
    return pcx_header(w, h, bpp, planes, bpl, **kw) + data

def pack_bits(values, bits, nbytes):
    out = bytearray(nbytes)
    for x, v in enumerate(values):
        pos = x * bits
        out[pos // 8] |= v << (8 - bits - pos % 8)
    return bytes(out)

pal16 = b''.join(bytes(c) for c in palette16)

# 1-bit mono; the header palette is ignored for mono, so it holds junk here.
w, h = 37, 11
idx = pattern(w, h, 2)
bpl = ((w + 15) // 16) * 2
write('pcx-1.pcx', pcx_file(w, h, 1, 1, [pack_bits(r, 1, bpl) for r in idx],
                            palette=bytes([200, 10, 10, 200, 10, 10])))
# 16 colours, packed as one 4-bit plane.
w, h = 21, 9
idx = pattern(w, h, 16)
bpl = ((w * 4 + 15) // 16) * 2
write('pcx-4-packed.pcx', pcx_file(w, h, 4, 1, [pack_bits(r, 4, bpl) for r in idx], palette=pal16))
# 16 colours as four 1-bit EGA planes, version 2.
bpl = ((w + 15) // 16) * 2
def ega_line(r):
    return b''.join(pack_bits([(v >> p) & 1 for v in r], 1, bpl) for p in range(4))
write('pcx-4-ega.pcx', pcx_file(w, h, 1, 4, [ega_line(r) for r in idx], version=2, palette=pal16))
# Version 3 carries no palette: the EGA default colours apply.
write('pcx-4-ega-v3.pcx', pcx_file(w, h, 1, 4, [ega_line(r) for r in idx], version=3))
# Uncompressed 8-bit (encoding 0) with the 256-colour palette at the end.
w, h = 19, 7
idx = pattern(w, h, 256)
bpl = w + 1
pal256 = bytes([12]) + b''.join(bytes([i, 255 - i, (i * 7) % 256]) for i in range(256))
write('pcx-8-raw.pcx', pcx_file(w, h, 8, 1, [bytes(r) + b'\0' for r in idx], encoding=0) + pal256)
# A run that continues into the next scan line, as some writers produce.
assert bpl * h == 140
stream = bytes([0xC0 | 50, 5, 0xC0 | 50, 9, 0xC0 | 40, 200])
write('pcx-8-crossline.pcx', pcx_header(w, h, 8, 1, bpl) + stream + pal256)

# Bad PCX files.
good = read('pcx-24.pcx')
write('pcx-truncated.pcx', good[:len(good) * 6 // 10])
bad = bytearray(good)
mid = len(bad) // 2
bad[mid:mid + 400] = bytes([0xFF, 0x55]) * 200   # 12600 bytes of runs: far past the image
write('pcx-corrupt.pcx', bytes(bad))
write('pcx-bomb.pcx', pcx_header(65535, 65535, 8, 3, 65535) + bytes([0xFF, 0]) * 50)
write('pcx-bomb-small.pcx', pcx_header(20000, 20000, 8, 1, 20000) + bytes([0xFF, 0]) * 50 + pal256)
w, h = 8, 2
stream = pcx_rle(bytes(8)) + bytes([0xC0 | 20, 3])   # 28 bytes for 16
write('pcx-rle-overflow.pcx', pcx_header(w, h, 8, 1, 8) + stream + pal256)
write('pcx-no-palette.pcx', pcx_file(w, h, 8, 1, [bytes(range(8))] * h))
write('pcx-bad-layout.pcx', pcx_file(w, h, 4, 2, [bytes(8)] * h))

# ------------------------------------------------------------ TGA
def tga_header(w, h, kind, depth, desc=0, ident=b'', cmap=None):
    if cmap:
        first, length, bits = cmap
        return struct.pack('<BBBHHBHHHHBB', len(ident), 1, kind, first, length, bits, 0, 0, w, h, depth, desc) + ident
    return struct.pack('<BBBHHBHHHHBB', len(ident), 0, kind, 0, 0, 0, 0, 0, w, h, depth, desc) + ident

def tga_rle(pixels):
    out, i = bytearray(), 0
    while i < len(pixels):
        n = 1
        while i + n < len(pixels) and n < 128 and pixels[i + n] == pixels[i]:
            n += 1
        if n > 1:
            out += bytes([0x80 | (n - 1)]) + pixels[i]
            i += n
            continue
        j = i + 1
        while j < len(pixels) and j - i < 128 and (j + 1 >= len(pixels) or pixels[j] != pixels[j + 1]):
            j += 1
        out += bytes([j - i - 1]) + b''.join(pixels[i:j])
        i = j
    return bytes(out)

w, h = 17, 6
# 15 and 16 bits: every fifth 16-bit pixel has its attribute bit clear.
def c555(x, y):
    return (((x * 2) & 31) << 10) | (((y * 6) & 31) << 5) | ((31 - x) & 31)
p15 = [struct.pack('<H', c555(x, y)) for y in range(h) for x in range(w)]
p16 = [struct.pack('<H', c555(x, y) | (0 if (x + y) % 5 == 0 else 0x8000)) for y in range(h) for x in range(w)]
write('tga-15.tga', tga_header(w, h, 2, 15) + b''.join(p15))
write('tga-16.tga', tga_header(w, h, 2, 16, desc=1) + b''.join(p16))
write('tga-16-rle.tga', tga_header(w, h, 10, 16, desc=1) + tga_rle(p16))

# Origin corners: the same 24-bit pixels stored from each corner.
rgb = [[bytes([x * 15, y * 40, 255 - x * 15]) for x in range(w)] for y in range(h)]
def stored(top, right):
    rows = rgb if top else list(reversed(rgb))
    return b''.join(b''.join(reversed(r) if right else r) for r in rows)
for name, top, right in (('top-left', True, False), ('top-right', True, True), ('bottom-right', False, True)):
    desc = (0x20 if top else 0) | (0x10 if right else 0)
    write('tga-origin-%s.tga' % name, tga_header(w, h, 2, 24, desc=desc) + stored(top, right))

# 32 bits with every alpha byte zero: no transparency meant.
p32 = b''.join(bytes([x * 15, y * 40, 255 - x * 15, 0]) for y in range(h) for x in range(w))
write('tga-32-zero-alpha.tga', tga_header(w, h, 2, 32, desc=8) + p32)

# 16-bit indices into a colour map that starts at entry 300, with 32-bit
# entries (alpha through the map), RLE packets that run on into the next row.
cmap = [bytes([i % 256, (i * 3) % 256, 255 - i % 256, 40 + i % 200]) for i in range(20)]
ind = [struct.pack('<H', 300 + (x // 3 + y) % 20) for y in range(h) for x in range(w)]
write('tga-cm16-rle.tga', tga_header(w, h, 9, 16, desc=0x20, cmap=(300, 20, 32)) + b''.join(cmap) + tga_rle(ind))

# Grey with alpha (16 bits) and an image ID without terminating NUL handling
# issues: the ID ends at its NUL.
ga = b''.join(bytes([x * 15, 255 if (x + y) % 4 else 0]) for y in range(h) for x in range(w))
write('tga-grey-alpha.tga', tga_header(w, h, 3, 16, desc=8) + ga)

# A TGA 2.0 file: ID with a NUL inside, extension area and footer.
ident = b'Pixmere TGA\0trailing'
body = tga_header(w, h, 2, 24, ident=ident) + stored(False, False)
ext = struct.pack('<H', 495) + bytes(493)
footer = struct.pack('<II', len(body), 0) + b'TRUEVISION-XFILE.\0'
write('tga-v2-footer.tga', body + ext + footer)

# Bad TGA files.
good = read('tga-large.tga')
write('tga-truncated.tga', good[:len(good) * 6 // 10])
os.remove('tga-large.tga')
# 200 packets of 128 pixels from the packet nearest the middle: far past the image.
bad = bytearray(read('tga-24-rle.tga'))
pos = 18
while pos < len(bad) // 2:
    pos += 4 if bad[pos] & 0x80 else 1 + 3 * (bad[pos] + 1)
bad[pos:pos + 800] = bytes([0xFF, 1, 2, 3]) * 200
write('tga-corrupt.tga', bytes(bad))
write('tga-bomb.tga', tga_header(65535, 65535, 10, 24) + bytes([0xFF, 1, 2, 3]) * 40)
write('tga-bomb-small.tga', tga_header(20000, 20000, 10, 24) + bytes([0xFF, 1, 2, 3]) * 40)
write('tga-rle-overflow.tga', tga_header(4, 2, 10, 24) + bytes([0x80 | 5, 1, 2, 3, 0x80 | 3, 4, 5, 6]))   # 6 + 4 of 8
cmap = b''.join(bytes([i * 60, 0, 0]) for i in range(4))
write('tga-bad-index.tga', tga_header(8, 8, 1, 8, cmap=(0, 4, 24)) + cmap + bytes((i * 5) % 256 for i in range(64)))

# ------------------------------------------------------------ PNM
w, h = 9, 4
grey = [[(x * 29 + y * 7) % 256 for x in range(w)] for y in range(h)]
body = '\n'.join(' '.join('%d %d %d' % (v, 255 - v, (v * 3) % 256) for v in r) for r in grey)
write('pnm-comments.ppm', ('P3# after the magic\n# full line\n%d# between\n  %d\n#before maxval\n255\n' % (w, h) + body + '\n').encode())
write('pnm-comments-raw.pgm', b'P5\n# comment\n%d %d # trailing\n255\n' % (w, h) + bytes(v for r in grey for v in r))
pbm = pattern(w, h, 2)
write('pnm-p1-packed.pbm', ('P1\n%d %d\n' % (w, h) + '\n'.join(''.join(str(v) for v in r) for r in pbm) + '\n').encode())
values = [[(x * 111 + y * 37) % 1001 for x in range(w)] for y in range(h)]
write('pnm-maxval1000.pgm', ('P2\n%d %d\n1000\n' % (w, h) + '\n'.join(' '.join(map(str, r)) for r in values) + '\n').encode())
write('pnm-maxval1.pgm', b'P5\n%d %d\n1\n' % (w, h) + bytes(v for r in pbm for v in r))

# Bad PNM files.
good = read('pnm-p6.ppm')
write('pnm-truncated.ppm', good[:len(good) * 6 // 10])
text = read('pnm-p2.pgm')
mid = len(text) // 2
write('pnm-corrupt.pgm', text[:mid] + b' x17 ' + text[mid:])
write('pnm-bomb.ppm', b'P6\n1000000 1000000\n255\n' + bytes(300))
write('pnm-bomb-small.ppm', b'P6\n20000 20000\n255\n' + bytes(300))
write('pnm-bomb-ascii.pgm', b'P2\n20000 20000\n255\n' + b'0 ' * 300)
write('pnm-maxval0.pgm', b'P5\n2 2\n0\n\0\0\0\0')
write('pnm-maxval70000.pgm', b'P2\n2 2\n70000\n1 2 3 4\n')
write('pnm-beyond-maxval.pgm', b'P2\n2 2\n10\n1 2 11 4\n')
write('pnm-beyond-maxval-raw.pgm', b'P5\n2 2\n100\n\x01\x02\xc8\x04')
write('pnm-bad-pam.pam', b'P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n' + bytes(12))
write('pnm-missing-size.pbm', b'P4\n12\n')
EOF

: > bmp-empty.bmp
: > pcx-empty.pcx
: > tga-empty.tga
: > pnm-empty.ppm
rm -f simple-alpha.png
