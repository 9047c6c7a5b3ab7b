#!/usr/bin/python3
# Opens a sealed backup (".velmor") the way any program could from its
# published layout, with nothing of Velmor's own code: the "VELMORBK" prefix
# and its JSON header, a PBKDF2-HMAC-SHA256 key, AES-256-GCM chunks whose
# nonce is the header's 7 bytes, a 32-bit big-endian counter and a last-chunk
# flag, the whole prefix as associated data; then the ZIP archive inside.
# Usage: read_sealed_backup.py FILE PASSWORD
# Prints {"entries": [names], "manifest": text} as JSON; exits 1 with the
# reason on standard error when the file does not open.
import base64
import hashlib
import io
import json
import struct
import sys
import zipfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


path, password = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read()
if data[:8] != b"VELMORBK" or data[8] != 1:
    fail("not a sealed backup")
(length,) = struct.unpack("<I", data[9:13])
prefix = data[: 13 + length]
header = json.loads(prefix[13:].decode("utf-8"))
salt = base64.b64decode(header["salt"], validate=True)
nonce_prefix = base64.b64decode(header["nonce"], validate=True)
if len(nonce_prefix) != 7:
    fail("bad nonce")
chunk = header["chunk"]
key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, header["iterations"], dklen=32)
aes = AESGCM(key)

stream = data[13 + length :]
plain = bytearray()
index = 0
at = 0
while True:
    stored = chunk + 16
    last = len(stream) - at <= stored
    # A stream whose length is a whole number of full chunks ends with an
    # empty last chunk of its own (just its tag).
    if len(stream) - at == stored:
        last = False
    piece = stream[at : at + stored] if not last else stream[at:]
    nonce = nonce_prefix + struct.pack(">I", index) + (b"\x01" if last else b"\x00")
    try:
        plain += aes.decrypt(nonce, piece, prefix)
    except Exception:
        fail(f"chunk {index} does not authenticate")
    if last:
        break
    at += stored
    index += 1

with zipfile.ZipFile(io.BytesIO(bytes(plain))) as z:
    names = z.namelist()
    manifest = z.read("velmor-backup.json").decode("utf-8")
print(json.dumps({"entries": names, "manifest": manifest}))
