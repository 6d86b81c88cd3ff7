"""Checks the Authenticode signature of a PE file by its own arithmetic, for
whoever checks a release (release-check.py signature).

osslsigncode's verify gives one verdict on the arithmetic and on trust in
the chain together (without the right CA file it fails a good signature),
so the three links that make a signature are checked here one by one, each
with its own message, and trust is a separate question (release-check.py
signature EXE CA):

1. the file's Authenticode digest (the whole file but its checksum field, its
   certificate table entry and the table) is the digest the signed content
   (SpcIndirectDataContent) states;
2. the signed attributes' messageDigest is the digest of that content;
3. the signature over the signed attributes verifies with the public key of
   the certificate that the SignerInfo names by issuer AND serial number;
   that certificate is the signer, whatever else the signature carries.

DER is read by a small reader of its own (tag, length, value), since the
Python modules at hand read certificates but not a SignerInfo.
"""
import hashlib
import struct

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
OID_CONTENT_TYPE = "1.2.840.113549.1.9.3"
OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
DIGESTS = {
    "1.3.14.3.2.26": ("sha1", hashes.SHA1),
    "2.16.840.1.101.3.4.2.1": ("sha256", hashes.SHA256),
    "2.16.840.1.101.3.4.2.2": ("sha384", hashes.SHA384),
    "2.16.840.1.101.3.4.2.3": ("sha512", hashes.SHA512),
}


class Bad(Exception):
    """The one problem that ends the check."""


class Der:
    """One DER element: its tag, its value and its whole encoding."""

    def __init__(self, data, at=0):
        if at + 2 > len(data):
            raise Bad("the signature's DER ends inside an element")
        self.tag = data[at]
        length, head = data[at + 1], 2
        if length & 0x80:
            count = length & 0x7F
            if count == 0 or count > 4 or at + 2 + count > len(data):
                raise Bad("the signature's DER has a length it cannot hold")
            length = int.from_bytes(data[at + 2:at + 2 + count], "big")
            head += count
        self.start, self.end = at, at + head + length
        if self.end > len(data):
            raise Bad("the signature's DER ends inside an element")
        self.encoded = data[at:self.end]
        self.value = data[at + head:self.end]

    def children(self):
        found, at = [], 0
        while at < len(self.value):
            child = Der(self.value, at)
            found.append(child)
            at = child.end
        return found

    def child(self, index, tag=None):
        items = self.children()
        if index >= len(items) or (tag is not None and items[index].tag != tag):
            raise Bad("the signature is not shaped as Authenticode's SignedData")
        return items[index]


def oid(element):
    if element.tag != 0x06 or not element.value:
        raise Bad("an object identifier was expected in the signature")
    parts, n = [], 0
    for byte in element.value:
        n = (n << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(n)
            n = 0
    if element.value[-1] & 0x80:
        raise Bad("an object identifier in the signature is cut short")
    first = min(parts[0] // 40, 2)
    return ".".join(str(p) for p in [first, parts[0] - 40 * first] + parts[1:])


def digest_named(algorithm):
    """(hashlib name, cryptography hash class) of an AlgorithmIdentifier."""
    name = oid(algorithm.child(0))
    if name not in DIGESTS:
        raise Bad("digest algorithm %s is not one this check knows" % name)
    return DIGESTS[name]


def pe_signature(data):
    """(Authenticode digest input ranges, the PKCS #7 DER) of a signed PE file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise Bad("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Bad("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -optional - 1)
    if directories < optional:
        raise Bad("not a PE32 or PE32+ file")
    checksum = optional + 64
    security = directories + 8 * 4
    table, size = struct.unpack_from("<II", data, security)
    if table == 0 or size == 0:
        raise Bad("the file carries no signature")
    # The table must close the file: bytes after it would be outside the
    # digest and outside the signature, free for anyone to change.
    if table + size != len(data) or table < security + 8:
        raise Bad("the certificate table (offset %d, %d bytes) does not end the file (%d bytes)"
                  % (table, size, len(data)))
    length, revision, kind = struct.unpack_from("<IHH", data, table)
    if kind != 2 or length < 8 or length > size or any(data[table + length:]) or size - length >= 8:
        raise Bad("the certificate table holds something other than one PKCS #7 signature")
    ranges = [(0, checksum), (checksum + 4, security), (security + 8, table)]
    return ranges, data[table + 8:table + length]


def signer_certificate(certificates, issuer, serial):
    """The certificate (DER) named by issuer AND serial number, or None."""
    for cert in certificates:
        tbs = cert.child(0, 0x30)
        fields = tbs.children()
        if fields and fields[0].tag == 0xA0:  # explicit version
            fields = fields[1:]
        if len(fields) > 2 and fields[0].encoded == serial.encoded and fields[2].encoded == issuer.encoded:
            return cert.encoded
    return None


def check(data):
    """Checks links 1 to 3 of a signed PE file's bytes. Returns (signer
    certificate DER, [the other certificates' DER], digest name); raises Bad."""
    ranges, pkcs7 = pe_signature(data)
    info = Der(pkcs7)
    if info.tag != 0x30 or oid(info.child(0)) != OID_SIGNED_DATA:
        raise Bad("the signature is no PKCS #7 SignedData")
    signed = info.child(1, 0xA0).child(0, 0x30)
    parts = signed.children()
    # version, digest algorithms, content, [certificates], [CRLs], signer infos
    if len(parts) < 4:
        raise Bad("the signature is not shaped as Authenticode's SignedData")
    content_info = parts[2]
    if oid(content_info.child(0)) != OID_SPC_INDIRECT_DATA:
        raise Bad("the signed content is not Authenticode's SpcIndirectDataContent")
    content = content_info.child(1, 0xA0).child(0, 0x30)
    stated = content.child(1, 0x30)
    stated_name, _ = digest_named(stated.child(0, 0x30))
    stated_digest = stated.child(1, 0x04).value
    certificates = parts[3].children() if parts[3].tag == 0xA0 else []
    signer_infos = parts[-1]
    if signer_infos.tag != 0x31 or len(signer_infos.children()) != 1:
        raise Bad("the signature holds no single SignerInfo")
    signer = signer_infos.child(0, 0x30).children()
    if len(signer) < 6 or signer[3].tag != 0xA0:
        raise Bad("the SignerInfo carries no signed attributes")
    issuer_and_serial = signer[1]
    issuer, serial = issuer_and_serial.child(0, 0x30), issuer_and_serial.child(1, 0x02)
    name, hash_class = digest_named(signer[2])

    # 1. The file is the one the content describes.
    whole = hashlib.new(stated_name)
    for start, end in ranges:
        whole.update(data[start:end])
    if whole.digest() != stated_digest:
        raise Bad("the file's Authenticode digest (%s %s) is not the one its signature states (%s)"
                  % (stated_name, whole.hexdigest(), stated_digest.hex()))

    # 2. The signed attributes cover that content (its value, without the
    # SEQUENCE's own tag and length, as Authenticode hashes it).
    attributes = {}
    for attribute in signer[3].children():
        attributes.setdefault(oid(attribute.child(0)), []).append(attribute.child(1, 0x31).children())
    if len(attributes.get(OID_MESSAGE_DIGEST, [])) != 1 or len(attributes[OID_MESSAGE_DIGEST][0]) != 1:
        raise Bad("the signed attributes hold no single messageDigest")
    if len(attributes.get(OID_CONTENT_TYPE, [])) != 1 or \
            oid(attributes[OID_CONTENT_TYPE][0][0]) != OID_SPC_INDIRECT_DATA:
        raise Bad("the signed attributes do not name SpcIndirectDataContent as their content type")
    message_digest = attributes[OID_MESSAGE_DIGEST][0][0].value
    covered = hashlib.new(name, content.value).digest()
    if message_digest != covered:
        raise Bad("the signed attributes' messageDigest (%s) is not the digest of the signed content (%s)"
                  % (message_digest.hex(), covered.hex()))

    # 3. The certificate named by issuer and serial made the signature over
    # the attributes, encoded as a SET (their [0] tag replaced).
    cert_der = signer_certificate(certificates, issuer, serial)
    if cert_der is None:
        raise Bad("the signature holds no certificate with the issuer and serial number its SignerInfo names")
    try:
        key = x509.load_der_x509_certificate(cert_der).public_key()
    except ValueError as e:
        raise Bad("the certificate its SignerInfo names does not read as one: %s" % e)
    to_verify = b"\x31" + signer[3].encoded[1:]
    if signer[5].tag != 0x04:
        raise Bad("the SignerInfo holds no signature value")
    value = signer[5].value
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(value, to_verify, padding.PKCS1v15(), hash_class())
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(value, to_verify, ec.ECDSA(hash_class()))
        else:
            raise Bad("the signer's key is neither RSA nor EC")
    except InvalidSignature:
        raise Bad("the signature over the signed attributes does not verify with the key of the "
                  "certificate its SignerInfo names")
    others = [c.encoded for c in certificates if c.encoded != cert_der]
    return cert_der, others, name
