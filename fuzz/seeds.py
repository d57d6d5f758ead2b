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

# Seeds for the line-fed targets: short sessions as a sender would script
# them, each piece a length byte and its bytes (fuzz_line.h).
def script(*pieces):
    out = b""
    for p in pieces:
        while len(p) > 255:
            out += bytes([255]) + p[:255]
            p = p[255:]
        out += bytes([len(p)]) + p
    return out

def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc

def xblock(n, data, size=128):
    data = data.ljust(size, b"\x1a")
    return bytes([1 if size == 128 else 2, n, 255 - n]) + data + struct.pack(">H", crc16(data))

ZDLE = 0x18
def zesc(data):
    out = b""
    for b in data:
        if b in (0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out += bytes([b])
    return out

def zhex(t, p=b"\0\0\0\0"):
    body = bytes([t]) + p
    return b"**\x18B" + (body + struct.pack(">H", crc16(body))).hex().encode() + b"\r\n\x11"

def zbin(t, p=b"\0\0\0\0"):
    body = bytes([t]) + p
    return b"*\x18A" + zesc(body + struct.pack(">H", crc16(body)))

def zsub(data, end=ord("k")):
    return zesc(data) + bytes([ZDLE, end]) + zesc(struct.pack(">H", crc16(data + bytes([end]))))

def kpacket(seq, t, data=b""):
    body = bytes([len(data) + 3 + 32, seq + 32, ord(t)]) + data
    s = sum(body)
    return b"\x01" + body + bytes([((s + ((s & 192) >> 6)) & 63) + 32]) + b"\r"

payload = bytes(range(32, 127)) * 2
seeds = {
    "xmodem_receiver": [b"\0" + script(xblock(1, payload[:128]), b"\x04", b"\x04"),
                        b"\1" + script(xblock(1, payload, 1024), b"\x04", b"\x04")],
    "ymodem_receiver": [b"\0" + script(xblock(0, b"NOTE.TXT\0" b"190 14000000000"), xblock(1, payload, 1024),
                                       b"\x04", b"\x04", xblock(0, b""))],
    "zmodem_receiver": [script(zhex(0), zbin(4) + zsub(b"NOTE.TXT\x00190 14000000000 0\x00"),
                               zbin(10) + zsub(payload, ord("h")), zhex(11, struct.pack("<I", len(payload))),
                               zhex(8), b"OO")],
    "kermit_receiver": [script(kpacket(0, "S", b"~* @-#Y1~"), kpacket(1, "F", b"NOTE.TXT"),
                               kpacket(2, "D", payload[:60]), kpacket(3, "Z"), kpacket(4, "B"))],
    "host_input": [script(b"L", b"\r", b"DHELLO.TXT\r", b"9\r", b"P", b"Gn", b"Gy"),
                   script(b"U", b"1\r", b"NEW.TXT\r", xblock(1, payload[:128]), b"\x04", b"\x04")],
    "ansi_emulator": [b"\1\x1b[2J\x1b[1;31mred\x1b[0m\x1b[10;20Hxy\x1b[6n\x1b[K\x1b[s\x1b[u\x07\r\n"],
    "config": [struct.pack("<HBiBBBBBHH", 194, 0, 2400, 0, 8, 1, 1, 0, 0, 0).ljust(16, b"\0") +
               bytes([15]) + b"C:\\MORDAX\\FILES".ljust(255, b"\0") + b"5" + bytes([4]) + b"ATZ!".ljust(255, b"\0") +
               b"\0"],
    "phone_directory": [b"Tessvaldrine BBS              555-1234            2400 8 N 1 LOGON.SCR   \r\n" * 3],
    "script": [b"WAITFOR login:\r\nSENDTXT guest\r\nDELAY 2\r\nSENDKEY 13\r\nDOSHELL echo no\r\n\0" +
               script(b"Welcome\r\nlogin: ", b"password: ")],
    "vt_emulator": [b"\1\x08\x10\x05\x1b[2J\x1b[1;31mr\xc3\xa9d\x1b[m\x1b[3;70H\xe2\x94\x80\x1b[2P\x1b[4@\x1b[5;20r"
                    b"\x1bM\x1b[3L\x1b[2S\x1b[?1049h\t\tx\x1b[?1049l\x1b[6n\x1b[c\x1b]0;title\x07\x1b(0qx\x1b(B"],
    "telnet": [b"\1\xff\xfd\x05\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0\xff\xfd\x1f\xff\xfb\x01\xff\xfe\x00data\xff\xff\r\0",
               b"\0" + b"\xff\xfd\x05" * 100],  # a peer that never reads
    "received_name": [b"../../etc/passwd", b"C:\\DOS\\..\\AUTOEXEC.BAT", b" \x01name\x7f.txt ", b"A" * 300 + b".TXT"],
    "zmodem_frames": [b"\0" + zhex(0) + zbin(4) + zsub(b"NOTE.TXT\0") + zbin(10) + zsub(payload, ord("i"))],
}
for target, items in seeds.items():
    os.makedirs(os.path.join(out, target), exist_ok=True)
    for i, data in enumerate(items):
        open(os.path.join(out, target, "seed_%d" % i), "wb").write(data)
