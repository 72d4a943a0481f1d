"""Decodes SMS-SUBMIT PDUs (3GPP TS 23.040 9.2.2.2, default alphabet of TS 23.038 6.2.1).

With --table, prints the GSM code of each Latin-1 character 0-255 (hex, "20" where a blank is
sent): the default alphabet, accented letters it lacks folded to their base letter, c cedilla
written as C cedilla. Otherwise reads one hex PDU per line; prints, per PDU, space-separated fields:
first-octet message-ref toa pid dcs vp udl number ref parts seq text-utf8-hex
(ref, parts and seq are - without a concatenation header). Exits non-zero on a malformed PDU.
"""
import sys
import unicodedata

GSM = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
       "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
       " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
       "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
       "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
assert len(GSM) == 128


def septets(data, bit_offset, count):
    out = []
    for k in range(count):
        pos = bit_offset + 7 * k
        byte, shift = divmod(pos, 8)
        v = data[byte] >> shift
        if shift > 1:
            v |= data[byte + 1] << (8 - shift)
        out.append(v & 0x7F)
    return out


def decode(text):
    b = bytes.fromhex(text)
    i = 0
    sca_len = b[i]
    i += 1 + sca_len
    first = b[i]
    i += 1
    if first & 0x03 != 0x01:
        raise ValueError("not an SMS-SUBMIT")
    vpf = (first >> 3) & 0x03
    udhi = bool(first & 0x40)
    mr = b[i]
    i += 1
    ndigits, toa = b[i], b[i + 1]
    i += 2
    digits = ""
    for octet in b[i:i + (ndigits + 1) // 2]:
        digits += "%X%X" % (octet & 0x0F, octet >> 4)
    if ndigits % 2 and digits[-1] != "F":
        raise ValueError("odd address without F fill")
    digits = digits[:ndigits]
    i += (ndigits + 1) // 2
    pid, dcs = b[i], b[i + 1]
    i += 2
    vp = "-"
    if vpf == 2:
        vp = "%02X" % b[i]
        i += 1
    elif vpf in (1, 3):
        i += 7
    udl = b[i]
    i += 1
    ud = b[i:]
    ref = parts = seq = "-"
    header_bits = 0
    if udhi:
        udhl = ud[0]
        header = ud[1:1 + udhl]
        j = 0
        while j < len(header):
            iei, length = header[j], header[j + 1]
            if iei == 0x00 and length == 3:
                ref, parts, seq = header[j + 2], header[j + 3], header[j + 4]
            j += 2 + length
        header_bits = (udhl + 1) * 8
    header_septets = (header_bits + 6) // 7
    count = udl - header_septets
    fill = header_septets * 7 - header_bits
    if (header_bits + fill + 7 * count + 7) // 8 != len(ud):
        raise ValueError("user data length does not match")
    chars = "".join(GSM[s] for s in septets(ud, header_bits + fill, count))
    return "%02X %d %02X %d %d %s %d %s %s %s %s %s" % (
        first, mr, toa, pid, dcs, vp, udl, digits, ref, parts, seq, chars.encode("utf-8").hex() or "-")


def latin1_code(b):
    c = chr(b)
    if c in GSM and c != "\x1b":
        return GSM.index(c)
    if c == "\u00e7":
        return GSM.index("\u00c7")
    base = unicodedata.normalize("NFD", c)[0]
    if base != c and base.isascii() and base.isalpha():
        return GSM.index(base)
    return 0x20


if sys.argv[1:] == ["--table"]:
    print(" ".join("%02X" % latin1_code(b) for b in range(256)))
else:
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(decode(line))
