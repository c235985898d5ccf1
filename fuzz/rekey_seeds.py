#!/usr/bin/env python3
# Writes the "-fuzz-keys" seeds: the encrypted seeds of fuzz/corpus re-encrypted under the key
# stretching of the fuzz build (7zAES 2^min(cycles, 4) rounds, WinZip AES one PBKDF2 round, RAR 3
# 0x40 rounds), so that they decrypt there and lead the runs past the decryption. Run from the
# source tree: python3 fuzz/rekey_seeds.py. Needs python3-cryptography.
import hashlib
import hmac
import lzma
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# ---- 7z ----
PW_7Z = "pw".encode("utf-16-le")

def stretch(cycles, salt, rounds_power):
    if cycles == 0x3F:
        return (salt + PW_7Z + bytes(32))[:32]
    sha = hashlib.sha256()
    for i in range(1 << rounds_power):
        sha.update(salt + PW_7Z + struct.pack("<Q", i))
    return sha.digest()

def aes_props(blob, at):
    # coder: flag byte, 06 F1 07 01, props size, props
    n = blob[at + 4]
    p = blob[at + 5: at + 5 + n]
    cycles = p[0] & 0x3F
    salt_size = ((p[0] >> 7) & 1) + (p[1] >> 4)
    iv_size = ((p[0] >> 6) & 1) + (p[1] & 0x0F)
    salt = bytes(p[2:2 + salt_size])
    iv = bytes(p[2 + salt_size:2 + salt_size + iv_size]).ljust(16, b"\0")
    return cycles, salt, iv

def cbc(key, iv, data, enc):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    x = c.encryptor() if enc else c.decryptor()
    return x.update(data) + x.finalize()

def number(b, i):
    first = b[i]; i += 1
    mask = 0x80; value = 0
    for k in range(8):
        if first & mask == 0:
            high = first & (mask - 1)
            return value | (high << (8 * k)), i
        value |= b[i] << (8 * k); i += 1
        mask >>= 1
    return value, i

def rekey_7z(src, dst):
    data = bytearray(open(src, "rb").read())
    nh_off, nh_size = struct.unpack_from("<QQ", data, 12)
    enc = bytes(data[32 + nh_off:32 + nh_off + nh_size])
    assert enc[0] == 0x17 and enc[1] == 0x06, "an encoded header"
    pack_pos, i = number(enc, 2)
    count, i = number(enc, i)
    assert enc[i] == 0x09
    hsize, i = number(enc, i + 1)
    header_region = (32 + pack_pos, 32 + pack_pos + hsize)
    lz = enc.find(b"\x23\x03\x01\x01\x05")
    props = enc[lz + 5:lz + 10]
    packed = bytes(data[header_region[0]:header_region[1]])
    at = enc.find(b"\x06\xf1\x07\x01")
    if at >= 0:  # the header itself is encrypted
        cycles, salt, iv = aes_props(enc, at)
        full, low = stretch(cycles, salt, cycles), stretch(cycles, salt, min(cycles, 4))
        plain = cbc(full, iv, packed, False)
        data[header_region[0]:header_region[1]] = cbc(low, iv, plain, True)
        packed = plain
    if lz >= 0:
        lc = props[0] % 9; lp = (props[0] // 9) % 5; pb = props[0] // 45
        dict_size = struct.unpack("<I", props[1:5])[0]
        header = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}]).decompress(packed)
    else:
        header = packed
    at = header.find(b"\x06\xf1\x07\x01")
    cycles, salt, iv = aes_props(header, at)
    full, low = stretch(cycles, salt, cycles), stretch(cycles, salt, min(cycles, 4))
    region = (32, header_region[0])
    plain = cbc(full, iv, bytes(data[region[0]:region[1]]), False)
    data[region[0]:region[1]] = cbc(low, iv, plain, True)
    open(dst, "wb").write(bytes(data))
    return plain


# ---- WinZip AES ----
PW_ZIP = b"pw"

def material(salt, strength, rounds):
    n = 8 + 8 * strength
    return hashlib.pbkdf2_hmac("sha1", PW_ZIP, salt, rounds, 2 * n + 2), n

def ctr(key, data):
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    out = bytearray()
    for k in range(0, len(data), 16):
        block = ecb.update(struct.pack("<Q", k // 16 + 1) + bytes(8))
        out += bytes(a ^ b for a, b in zip(data[k:k + 16], block))
    return bytes(out)

def rekey_zip(src, dst):
    data = bytearray(open(src, "rb").read())
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        method, = struct.unpack_from("<H", data, at + 8)
        csize, = struct.unpack_from("<I", data, at + 18)
        nlen, xlen = struct.unpack_from("<HH", data, at + 26)
        extra = data[at + 30 + nlen: at + 30 + nlen + xlen]
        start = at + 30 + nlen + xlen
        if method == 99:
            i = extra.find(b"\x01\x99")
            strength = extra[i + 8]
            salt_len = 4 + 4 * strength
            salt = bytes(data[start:start + salt_len])
            body = bytes(data[start + salt_len + 2:start + csize - 10])
            (full, n) = material(salt, strength, 1000)
            assert data[start + salt_len:start + salt_len + 2] == full[2 * n:], "password pw"
            plain = ctr(full[:n], body)
            (low, n) = material(salt, strength, 1)
            cipher = ctr(low[:n], plain)
            mac = hmac.new(low[n:2 * n], cipher, hashlib.sha1).digest()[:10]
            data[start + salt_len:start + csize] = low[2 * n:] + cipher + mac
        at = start + csize
    open(dst, "wb").write(bytes(data))


# ---- RAR 3 ----
PW_RAR = "password".encode("utf-16-le")

def rar3_kdf(salt, rounds):
    raw = PW_RAR + salt
    assert len(raw) < 64
    sha = hashlib.sha1()
    iv = bytearray(16)
    for r in range(rounds):
        sha.update(raw)
        sha.update(bytes([r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF]))
        if r % (rounds // 16) == 0:
            iv[r // (rounds // 16)] = sha.copy().digest()[19]
    d = sha.digest()
    key = bytes(d[i * 4 + 3 - j] for i in range(4) for j in range(4))
    return key, bytes(iv)

def cbc(key, iv, data, enc):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    x = c.encryptor() if enc else c.decryptor()
    return x.update(data) + x.finalize()

def rekey_rar3(src, dst):
    data = bytearray(open(src, "rb").read())
    at = 7
    while at + 7 <= len(data):
        crc, kind, flags, size = struct.unpack_from("<HBHH", data, at)
        add = struct.unpack_from("<I", data, at + 7)[0] if flags & 0x8000 else 0
        if kind == 0x74 and flags & 0x4:
            pack, = struct.unpack_from("<I", data, at + 7)
            name_size, = struct.unpack_from("<H", data, at + 26)
            name_at = at + 32 + (8 if flags & 0x100 else 0)
            salt = bytes(data[name_at + name_size:name_at + name_size + 8])
            start = at + size
            body = bytes(data[start:start + pack])
            plain = cbc(*rar3_kdf(salt, 0x40000), body, False)
            data[start:start + pack] = cbc(*rar3_kdf(salt, 0x40), plain, True)
        at += size + add
        if kind == 0x7B:
            break
    open(dst, "wb").write(bytes(data))

def main():
    c = "fuzz/corpus/"
    for name in ("AES", "PPMdAES", "AESHeaders"):
        rekey_7z(f"{c}sevenz_reader_fuzz/{name}.7z", f"{c}sevenz_reader_fuzz/{name}-fuzz-keys.7z")
    for target in ("zip_reader_fuzz", "extract_zip_fuzz"):
        for name in ("aes128", "aes256", "aes256-ppmd"):
            rekey_zip(f"{c}{target}/{name}.zip", f"{c}{target}/{name}-fuzz-keys.zip")
    rekey_rar3(f"{c}rar_headers_fuzz/rar4_encrypted.rar", f"{c}rar_headers_fuzz/rar4_encrypted-fuzz-keys.rar")


if __name__ == "__main__":
    main()
