#!/usr/bin/env bash
# DICOM and PDF test files, written into OUTDIR ($1, also the working
# folder). DICOM files are written byte by byte by python3 (explicit VR
# little endian) and recompressed with DCMTK's tools; PDF files are written by
# hand, so every byte is known. Needs python3, ImageMagick and dcmtk.
set -euo pipefail
out=${1:?usage: $0 OUTDIR}
cd "$out"

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in "$convert" python3 img2dcm dcmcrle dcmcjpls dcmcjpeg; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# ---------------------------------------------------------------- DICOM
python3 - <<'EOF'
import struct

LONG_VRS = {b'OB', b'OW', b'OF', b'OD', b'OL', b'OV', b'SQ', b'UT', b'UN', b'UC', b'UR'}
EXPLICIT_LE = '1.2.840.10008.1.2.1'
SECONDARY_CAPTURE = '1.2.840.10008.5.1.4.1.1.7'
MULTIFRAME_GREY16 = '1.2.840.10008.5.1.4.1.1.7.3'

def pad(vr, value):
    if len(value) % 2:
        value += b'\0' if vr in (b'UI', b'OB', b'UN') else b' '
    return value

def element(group, elem, vr, value, length=None):
    if isinstance(value, str):
        value = value.encode('latin-1')
    value = pad(vr, value)
    n = len(value) if length is None else length
    head = struct.pack('<HH', group, elem) + vr
    if vr in LONG_VRS:
        return head + b'\0\0' + struct.pack('<I', n) + value
    return head + struct.pack('<H', n) + value

def sequence(group, elem, items):
    body = b''
    for item in items:
        content = b''.join(item)
        body += struct.pack('<HHI', 0xFFFE, 0xE000, len(content)) + content
    return element(group, elem, b'SQ', body)

def us(v):
    return struct.pack('<H', v)

def part10(dataset, sop_class=SECONDARY_CAPTURE, instance='1.2.826.0.1.3680043.9.7433.1.1'):
    meta = [
        element(0x0002, 0x0001, b'OB', b'\0\1'),
        element(0x0002, 0x0002, b'UI', sop_class),
        element(0x0002, 0x0003, b'UI', instance),
        element(0x0002, 0x0010, b'UI', EXPLICIT_LE),
        element(0x0002, 0x0012, b'UI', '1.2.826.0.1.3680043.9.7433.99'),
        element(0x0002, 0x0013, b'SH', 'PIXMERE_TEST'),
    ]
    meta_bytes = b''.join(meta)
    group_length = element(0x0002, 0x0000, b'UL', struct.pack('<I', len(meta_bytes)))
    body = b''.join(e for _, e in sorted(dataset, key=lambda t: t[0]))
    return b'\0' * 128 + b'DICM' + group_length + meta_bytes + body

def image(rows, cols, photometric, bits_alloc, bits_stored, pixels, samples=1, frames=None,
          signed=False, extra=(), planar=None, patient='Doe^Jane', modality='OT',
          sop_class=SECONDARY_CAPTURE, pixel_length=None):
    e = [
        ((0x0008, 0x0016), element(0x0008, 0x0016, b'UI', sop_class)),
        ((0x0008, 0x0018), element(0x0008, 0x0018, b'UI', '1.2.826.0.1.3680043.9.7433.1.1')),
        ((0x0008, 0x0060), element(0x0008, 0x0060, b'CS', modality)),
        ((0x0010, 0x0010), element(0x0010, 0x0010, b'PN', patient)),
        ((0x0010, 0x0020), element(0x0010, 0x0020, b'LO', 'PX-0042')),
        ((0x0020, 0x000D), element(0x0020, 0x000D, b'UI', '1.2.826.0.1.3680043.9.7433.1')),
        ((0x0028, 0x0002), element(0x0028, 0x0002, b'US', us(samples))),
        ((0x0028, 0x0004), element(0x0028, 0x0004, b'CS', photometric)),
        ((0x0028, 0x0010), element(0x0028, 0x0010, b'US', us(rows))),
        ((0x0028, 0x0011), element(0x0028, 0x0011, b'US', us(cols))),
        ((0x0028, 0x0100), element(0x0028, 0x0100, b'US', us(bits_alloc))),
        ((0x0028, 0x0101), element(0x0028, 0x0101, b'US', us(bits_stored))),
        ((0x0028, 0x0102), element(0x0028, 0x0102, b'US', us(bits_stored - 1))),
        ((0x0028, 0x0103), element(0x0028, 0x0103, b'US', us(1 if signed else 0))),
        ((0x7FE0, 0x0010), element(0x7FE0, 0x0010, b'OW' if bits_alloc > 8 else b'OB', pixels,
                                   length=pixel_length)),
    ]
    if frames is not None:
        e.append(((0x0028, 0x0008), element(0x0028, 0x0008, b'IS', str(frames))))
    if planar is not None:
        e.append(((0x0028, 0x0006), element(0x0028, 0x0006, b'US', us(planar))))
    e.extend(extra)
    return part10(e, sop_class)

def mono16(rows, cols, frames):
    # 12 bits stored; each frame its own ramp so a wrong frame shows.
    data = b''
    for f in range(frames):
        for y in range(rows):
            for x in range(cols):
                data += struct.pack('<H', (x * 90 + y * 37 + f * 700) % 4096)
    return data

# Three 16-bit frames with two VOI windows, a rescale, a nested sequence, a
# retired element and a private element.
rows, cols = 30, 40
windows = [
    ((0x0028, 0x1050), element(0x0028, 0x1050, b'DS', '1500\\2000')),
    ((0x0028, 0x1051), element(0x0028, 0x1051, b'DS', '1000\\3000')),
    ((0x0028, 0x1052), element(0x0028, 0x1052, b'DS', '-24')),
    ((0x0028, 0x1053), element(0x0028, 0x1053, b'DS', '1')),
]
tags = [
    ((0x0008, 0x0020), element(0x0008, 0x0020, b'DA', '20240102')),
    ((0x0008, 0x1140), sequence(0x0008, 0x1140, [
        [element(0x0008, 0x1150, b'UI', '1.2.840.10008.5.1.4.1.1.7'),
         element(0x0008, 0x1155, b'UI', '1.2.826.0.1.3680043.9.7433.5.5')],
        [element(0x0008, 0x1150, b'UI', '1.2.840.10008.5.1.4.1.1.7'),
         element(0x0008, 0x1155, b'UI', '1.2.826.0.1.3680043.9.7433.5.6')],
    ])),
    ((0x0008, 0x0040), element(0x0008, 0x0040, b'US', us(7))),          # retired DataSetType
    ((0x0009, 0x0010), element(0x0009, 0x0010, b'LO', 'PIXMERE PRIVATE')),
    ((0x0009, 0x1001), element(0x0009, 0x1001, b'LO', 'private value')),
    ((0x0008, 0x2111), element(0x0008, 0x2111, b'ST', 'x' * 300)),        # cut in the tag list
]
grey16 = mono16(rows, cols, 3)
open('dicom-mono16-3frames.dcm', 'wb').write(
    image(rows, cols, 'MONOCHROME2', 16, 12, grey16, frames=3, extra=windows + tags, modality='CT',
          sop_class=MULTIFRAME_GREY16))
# The same pixels without a VOI window: min-max windowing per frame.
open('dicom-mono16-nowindow.dcm', 'wb').write(
    image(rows, cols, 'MONOCHROME2', 16, 12, grey16, frames=3, sop_class=MULTIFRAME_GREY16))

# MONOCHROME1 (white is 0), 8 bits, no window.
mono8 = bytes((x * 5 + y * 3) % 200 + 20 for y in range(24) for x in range(32))
open('dicom-mono1.dcm', 'wb').write(image(24, 32, 'MONOCHROME1', 8, 8, mono8, modality='CR'))

# Signed 16-bit with a slope and intercept, Latin-1 texts.
signed = b''.join(struct.pack('<h', (x * 40 - y * 25) - 300) for y in range(20) for x in range(28))
latin1 = [((0x0008, 0x0005), element(0x0008, 0x0005, b'CS', 'ISO_IR 100')),
          ((0x0028, 0x1052), element(0x0028, 0x1052, b'DS', '-100')),
          ((0x0028, 0x1053), element(0x0028, 0x1053, b'DS', '2'))]
open('dicom-signed.dcm', 'wb').write(
    image(20, 28, 'MONOCHROME2', 16, 16, signed, signed=True, extra=latin1,
          patient='M\u00fcller^J\u00fcrgen', modality='MR'))

# RGB, interleaved and planar.
def rgb_pixel(x, y):
    return (x * 8 % 256, y * 10 % 256, (x + y) * 4 % 256)
w, h = 26, 18
interleaved = bytes(c for y in range(h) for x in range(w) for c in rgb_pixel(x, y))
planes = b''.join(bytes(rgb_pixel(x, y)[p] for y in range(h) for x in range(w)) for p in range(3))
open('dicom-rgb.dcm', 'wb').write(image(h, w, 'RGB', 8, 8, interleaved, samples=3, planar=0, modality='XC'))
open('dicom-rgb-planar.dcm', 'wb').write(image(h, w, 'RGB', 8, 8, planes, samples=3, planar=1, modality='XC'))
# Native YCbCr: any bytes are valid samples; DCMTK converts them to RGB.
open('dicom-ybr.dcm', 'wb').write(image(h, w, 'YBR_FULL', 8, 8, interleaved, samples=3, planar=0, modality='XC'))
# Native 4:2:2: Y Y Cb Cr for each pair of pixels, two bytes a pixel.
ybr422 = bytes((x * 9 + y * 5 + k * 60) % 256 for y in range(h) for x in range(0, w, 2) for k in range(4))
open('dicom-ybr422.dcm', 'wb').write(image(h, w, 'YBR_FULL_422', 8, 8, ybr422, samples=3, planar=0, modality='XC'))

# Damaged and hostile files.
good = open('dicom-mono16-3frames.dcm', 'rb').read()
open('dicom-truncated.dcm', 'wb').write(good[:len(good) * 6 // 10])
# The pixel data element says it is longer than the rest of the file.
pixel_tag = good.rindex(b'\xe0\x7f\x10\x00OW')
bad = bytearray(good)
bad[pixel_tag + 8:pixel_tag + 12] = struct.pack('<I', len(grey16) + 4096)
open('dicom-bad-length.dcm', 'wb').write(bytes(bad))
# Consistent element, but half a frame of pixels.
open('dicom-short-pixels.dcm', 'wb').write(
    image(rows, cols, 'MONOCHROME2', 16, 12, grey16[:rows * cols], frames=1))
# Claims 3 frames, holds 2.
open('dicom-missing-frame.dcm', 'wb').write(
    image(rows, cols, 'MONOCHROME2', 16, 12, grey16[:2 * rows * cols * 2], frames=3))
# Claims two billion frames, holds one.
open('dicom-huge-frame-count.dcm', 'wb').write(
    image(rows, cols, 'MONOCHROME2', 16, 12, grey16[:rows * cols * 2], frames=2147483647))
# The largest size the format can state, with a few bytes of pixels.
open('dicom-bomb.dcm', 'wb').write(image(65535, 65535, 'MONOCHROME2', 16, 16, bytes(64)))
# No image at all.
no_pixels = [((0x0008, 0x0016), element(0x0008, 0x0016, b'UI', SECONDARY_CAPTURE)),
             ((0x0010, 0x0010), element(0x0010, 0x0010, b'PN', 'Doe^John'))]
open('dicom-no-pixels.dcm', 'wb').write(part10(no_pixels))
EOF

# Compressed transfer syntaxes, from the files above.
dcmcrle -q dicom-mono16-3frames.dcm dicom-rle.dcm
dcmcjpls -q dicom-mono16-3frames.dcm dicom-jpegls.dcm
dcmcjpeg -q dicom-mono16-3frames.dcm dicom-jpeg-lossless.dcm
dcmcrle -q dicom-rgb.dcm dicom-rgb-rle.dcm
# A JPEG stays encapsulated as it is (baseline, YBR_FULL_422).
"$convert" rose: -resize 60x40\! -strip -quality 90 dicom-source.jpg
img2dcm -q dicom-source.jpg dicom-jpeg-baseline.dcm -k "PatientName=Rose^Red" -k "Modality=OT"
rm -f dicom-source.jpg

# ---------------------------------------------------------------- PDF
python3 - <<'EOF'
import hashlib, struct

def pdf_string(text):
    try:
        raw = text.encode('ascii')
    except UnicodeEncodeError:
        raw = b'\xfe\xff' + text.encode('utf-16-be')
    return b'<' + raw.hex().encode() + b'>'

def write_pdf(name, pages, info=None, version=b'1.4', encrypt=None, trailer_extra=b''):
    """pages: list of (width, height, content bytes, extra page dictionary entries)."""
    objects = []   # (number, body) where body is a function of the object number

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    page_tree = add(None)
    kids = []
    for w, h, content, extra in pages:
        stream = add(('stream', content))
        kids.append(add(b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Contents %d 0 R %s >>'
                        % (page_tree, str(w).encode(), str(h).encode(), stream, extra)))
    objects[catalog - 1] = b'<< /Type /Catalog /Pages %d 0 R >>' % page_tree
    objects[page_tree - 1] = (b'<< /Type /Pages /Kids [' + b' '.join(b'%d 0 R' % k for k in kids) +
                              b'] /Count %d >>' % len(kids))
    info_obj = add(('info', info)) if info else None
    encrypt_obj = add(encrypt['dict']) if encrypt else None

    out = b'%PDF-' + version + b'\n%\xe2\xe3\xcf\xd3\n'
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(body, tuple) and body[0] == 'stream':
            data = body[1]
            if encrypt:
                data = encrypt['cipher'](number, data)
            body = b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
        elif isinstance(body, tuple) and body[0] == 'info':
            entries = b''
            for key, value in body[1]:
                raw = pdf_string(value)
                if encrypt:
                    plain = bytes.fromhex(raw[1:-1].decode())
                    raw = b'<' + encrypt['cipher'](number, plain).hex().encode() + b'>'
                entries += b'/' + key.encode() + b' ' + raw + b' '
            body = b'<< ' + entries + b'>>'
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for off in offsets:
        out += b'%010d 00000 n \n' % off
    trailer = b'<< /Size %d /Root %d 0 R' % (len(objects) + 1, catalog)
    if info_obj:
        trailer += b' /Info %d 0 R' % info_obj
    if encrypt_obj:
        trailer += b' /Encrypt %d 0 R' % encrypt_obj
    trailer += trailer_extra + b' >>'
    out += b'trailer\n' + trailer + b'\nstartxref\n%d\n%%%%EOF\n' % xref
    open(name, 'wb').write(out)
    return out

def rect(r, g, b, x, y, w, h):
    return b'%g %g %g rg %g %g %g %g re f\n' % (r, g, b, x, y, w, h)

info = [('Title', 'Pixm\u00e8re test document'), ('Author', 'Jane Doe'), ('Subject', 'Solid colours'),
        ('Keywords', 'pixmere, pdf, test'), ('Creator', 'fixtures-dicom-pdf.sh'), ('Producer', 'python3'),
        ('CreationDate', "D:20240102030405+01'00'"), ('ModDate', "D:20240203040506Z")]
pages = [
    # A4: red top half, blue bottom half (PDF y runs upwards).
    (595, 842, rect(1, 0, 0, 0, 421, 595, 421) + rect(0, 0, 1, 0, 0, 595, 421), b''),
    # Landscape strip: green left half on white.
    (200, 100, rect(0, 1, 0, 0, 0, 100, 100), b''),
    # Rotated a quarter turn clockwise: shown 200 wide, 300 high; the black
    # left half of the unrotated page ends up on top.
    (300, 200, rect(0, 0, 0, 0, 0, 150, 200) + rect(1, 1, 0, 150, 0, 150, 200), b'/Rotate 90'),
]
good = write_pdf('pdf-pages.pdf', pages, info, version=b'1.6')
write_pdf('pdf-noinfo.pdf', [(72, 36, rect(0, 0, 0, 0, 0, 36, 36), b'')], version=b'1.3')
# Largest page the format allows (14400 units a side).
write_pdf('pdf-giant-page.pdf', [(14400, 14400, rect(0, 0, 0, 0, 0, 10, 10), b'')])

open('pdf-truncated.pdf', 'wb').write(good[:60])
open('pdf-garbage.pdf', 'wb').write(b'%PDF-1.4\n' + bytes((i * 73 + 41) % 256 for i in range(4000)))
open('pdf-header-only.pdf', 'wb').write(b'%PDF-1.7\n%%EOF\n')

# Standard security handler, revision 2 (40-bit RC4), user password "secret".
PADDING = bytes.fromhex('28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A')

def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)

def padded(password):
    return (password + PADDING)[:32]

file_id = hashlib.md5(b'pixmere encrypted test').digest()
permissions = -44
owner_key = hashlib.md5(padded(b'owner')).digest()[:5]
o_entry = rc4(owner_key, padded(b'secret'))
file_key = hashlib.md5(padded(b'secret') + o_entry + struct.pack('<i', permissions) + file_id).digest()[:5]
u_entry = rc4(file_key, PADDING)

def object_cipher(number, data):
    key = hashlib.md5(file_key + struct.pack('<I', number)[:3] + b'\0\0').digest()[:10]
    return rc4(key, data)

encrypt = {
    'dict': b'<< /Filter /Standard /V 1 /R 2 /O <' + o_entry.hex().encode() + b'> /U <' +
            u_entry.hex().encode() + b'> /P %d >>' % permissions,
    'cipher': object_cipher,
}
write_pdf('pdf-encrypted.pdf', pages[:1], info, encrypt=encrypt,
          trailer_extra=b' /ID [<' + file_id.hex().encode() + b'> <' + file_id.hex().encode() + b'>]')
EOF
