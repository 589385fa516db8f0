"""Pictures of the screen: X pixel values (an XImage's or an xwd dump's) as RGB arrays
[y, x, channel], and RGB arrays written as PNG files with numpy and zlib."""

import struct
import zlib

import numpy as np


def xwd_to_rgb(data):
    header = struct.unpack(">25I", data[:100])
    header_size, _version, _fmt, _depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    offset = header_size + 12 * ncolors
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"unsupported xwd depth: {bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    rows = np.frombuffer(data, dtype=np.uint8, count=height * bytes_per_line, offset=offset)
    rows = rows.reshape(height, bytes_per_line)[:, : width * step].reshape(height, width, step)
    if step == 3:  # packed 24-bit pixels (a root window): widen to 32 bits
        pad = np.zeros((height, width, 1), np.uint8)
        rows = np.concatenate([rows, pad] if byte_order == 0 else [pad, rows], axis=2)
    pixels = np.ascontiguousarray(rows).view("<u4" if byte_order == 0 else ">u4").reshape(height, width)
    return pixels_to_rgb(pixels, red_mask, green_mask, blue_mask)


def pixels_to_rgb(pixels, red_mask, green_mask, blue_mask):
    """32-bit pixel values [y, x] as an RGB array [y, x, channel], by the visual's masks."""
    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((pixels & mask) >> shift).astype(np.uint8)
    return np.dstack([channel(red_mask), channel(green_mask), channel(blue_mask)])


def write_png(path, rgb):
    height, width, _ = rgb.shape
    raw = np.hstack([np.zeros((height, 1), np.uint8), rgb.reshape(height, width * 3)]).tobytes()

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))

