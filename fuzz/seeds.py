#!/usr/bin/env python3
"""Seeds for the fuzz targets from the fixture archives: each member's raw
compressed stream, with the 4-byte header of fuzz_decoder.h, per decoder;
the small archives whole for the reader."""
import os, shutil, struct, sys

src, out = sys.argv[1], sys.argv[2]
for t in ("zip_reader", "unshrink", "unreduce", "explode", "inflate"):
    os.makedirs(os.path.join(out, t), exist_ok=True)

# Deflate: raw streams of a few kinds of text at each level, and small
# archives of them (one with ZIP64 records) for the reader.
import io, zipfile, zlib
texts = [b"", b"a", b"hello hello hello hello\n" * 200, bytes(range(256)) * 40,
         b"".join(b"line %d of the seed\n" % i for i in range(3000))]
for i, text in enumerate(texts):
    for level in (0, 1, 6, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        stream = c.compress(text) + c.flush()
        head = bytes([0]) + struct.pack("<I", min(len(text), 0x3FFFF))[:3]
        open(os.path.join(out, "inflate", "text%d_level%d" % (i, level)), "wb").write(head + stream)
for name, zip64 in (("deflated.zip", False), ("zip64.zip", True)):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for i, text in enumerate(texts[1:]):
            with z.open("caf\u00e9_%d.txt" % i, "w", force_zip64=zip64) as f:
                f.write(text)
    open(os.path.join(out, "zip_reader", name), "wb").write(buf.getvalue())

for name in sorted(os.listdir(src)):
    if not name.lower().endswith(".zip"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    if len(data) <= 64 * 1024:
        shutil.copy(os.path.join(src, name), os.path.join(out, "zip_reader", name))
    end = data.rfind(b"PK\x05\x06")
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    pos = offset
    for i in range(count):
        (flags, method, csize, usize, nlen, xlen, clen, local) = struct.unpack_from(
            "<4x2x2xHH2x2x4xIIHHH2x2x4xI", data, pos)
        nlen_local, xlen_local = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + nlen_local + xlen_local
        stream = data[start:start + csize]
        pos += 46 + nlen + xlen + clen
        if csize > 64 * 1024:
            continue
        target = {1: "unshrink", 2: "unreduce", 3: "unreduce", 4: "unreduce",
                  5: "unreduce", 6: "explode"}.get(method)
        if not target:
            continue
        select = (method - 2) if target == "unreduce" else (flags & 6)
        head = bytes([select]) + struct.pack("<I", min(usize, 0x3FFFF))[:3]
        open(os.path.join(out, target, "%s_%d" % (name, i)), "wb").write(head + stream)
