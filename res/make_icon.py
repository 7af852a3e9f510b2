#!/usr/bin/env python3
"""Draws the program's icon, a blue disc with a white arrow pointing up (an update), and
writes it as an .ico file with fifteen images: 16 and 32 pixels at 4 bits per pixel; 16, 24,
32 and 48 at 8 and at 24 bits; 16, 24, 32, 48 and 256 at 32 bits. The 256-pixel image is
stored as PNG, as Windows' own icons store it (Vista and later read it), which keeps the
program a quarter of a megabyte smaller than a 256-pixel bitmap would."""
import struct
import sys
import zlib

IMAGES = [(16, 4), (32, 4),
          (16, 8), (24, 8), (32, 8), (48, 8),
          (16, 24), (24, 24), (32, 24), (48, 24),
          (16, 32), (24, 32), (32, 32), (48, 32), (256, 32)]

# Palette colours: index 0 is the (masked) background.
BLUE = (0x1E, 0x5A, 0xC8)
DARK = (0x0C, 0x2A, 0x6E)
WHITE = (0xFF, 0xFF, 0xFF)
PALETTE = [(0, 0, 0), BLUE, DARK, WHITE]


def pixel(size, x, y):
    """Colour index of the pixel (0 transparent) at the pixel's centre."""
    u = (x + 0.5) / size * 2 - 1
    v = (y + 0.5) / size * 2 - 1  # y grows downwards
    r = (u * u + v * v) ** 0.5
    if r > 0.96:
        return 0
    if r > 0.84:
        return 2
    head = v < -0.05 and abs(u) < (v + 0.65) * 0.9 and v > -0.65
    shaft = -0.05 <= v < 0.6 and abs(u) < 0.2
    return 3 if head or shaft else 1


def png(size):
    rows = [[pixel(size, x, y) for x in range(size)] for y in range(size)]
    raw = b''.join(b'\0' + b''.join(bytes(PALETTE[i]) + (b'\0' if i == 0 else b'\xff') for i in row)
                   for row in rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def image(size, bits):
    if size == 256:
        return png(size)
    rows = [[pixel(size, x, y) for x in range(size)] for y in range(size)]
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         16 if bits == 4 else 256 if bits == 8 else 0, 0)
    palette = b''
    if bits in (4, 8):
        colours = PALETTE + [(0, 0, 0)] * ((1 << bits) - len(PALETTE))
        palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in colours)
    xor = b''
    for row in reversed(rows):  # bottom-up
        if bits == 4:
            line = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        elif bits == 8:
            line = bytes(row)
        elif bits == 24:
            line = b''.join(struct.pack('<BBB', *reversed(PALETTE[i])) for i in row)
        else:
            line = b''.join(struct.pack('<BBBB', *reversed(PALETTE[i]), 0 if i == 0 else 255) for i in row)
        xor += line + b'\0' * (-len(line) % 4)
    mask = b''
    for row in reversed(rows):
        bitsrow = 0
        line = bytearray((size + 7) // 8)
        for x, i in enumerate(row):
            if i == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line) + b'\0' * (-len(line) % 4)
    return header + palette + xor + mask


def main(path):
    data = [image(size, bits) for size, bits in IMAGES]
    out = struct.pack('<HHH', 0, 1, len(IMAGES))
    offset = 6 + 16 * len(IMAGES)
    for (size, bits), blob in zip(IMAGES, data):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 16 if bits == 4 else 0, 0, 1, bits,
                           len(blob), offset)
        offset += len(blob)
    with open(path, 'wb') as f:
        f.write(out + b''.join(data))


if __name__ == '__main__':
    main(sys.argv[1])
