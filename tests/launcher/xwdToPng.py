#!/usr/bin/env python3
"""Converts an X window dump (xwd: TrueColor, ZPixmap, 24 or 32 bits a pixel) to PNG.

    xwdToPng.py IN.xwd OUT.png [LEFT TOP WIDTH HEIGHT]

The optional rectangle crops the picture. Used by the launcher's screen
tests, which have no image tools beyond the X server's own dump.
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, 'rb').read()
    fields = struct.unpack('>25I', data[:100])
    header_size, version, fmt, depth, width, height = fields[:6]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if version != 7 or fmt != 2 or bpp not in (24, 32):
        raise ValueError('unsupported xwd: version %d format %d bpp %d' % (version, fmt, bpp))
    offset = header_size + ncolors * 12
    order = '<' if byte_order == 0 else '>'

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        if bpp == 32:
            pixels = struct.unpack(order + '%dI' % width, data[start:start + width * 4])
        else:
            line = data[start:start + width * 3]
            pixels = [int.from_bytes(line[i:i + 3], 'little' if order == '<' else 'big')
                      for i in range(0, width * 3, 3)]
        rows.append([((p >> rs) & 255, (p >> gs) & 255, (p >> bs) & 255) for p in pixels])
    return rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b''.join(b'\0' + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        c = struct.pack('>I', len(body)) + kind + body
        return c + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)


def main(argv):
    rows = read_xwd(argv[1])
    if len(argv) >= 7:
        left, top, w, h = (int(v) for v in argv[3:7])
        rows = [row[left:left + w] for row in rows[top:top + h]]
    write_png(argv[2], rows)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
