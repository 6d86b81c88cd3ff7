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
   the certificate that the SignerInfo names by issuer AND serial number.

Everything outside the signed bytes could be changed by anyone without the
key, so the check also refuses what the release never writes there: a
second (nested) signature, unsigned attributes other than one RFC 3161
timestamp that verifies, algorithms other than ALGORITHMS below, versions
other than Authenticode's, CRLs or other than X.509 certificates in the
bag, and two certificates of one issuer and serial number (which would
let two verifiers pick different signers).

The PKCS #7 / CMS structures are read with asn1crypto (Debian's
python3-asn1crypto), by their fields' names; the keys' arithmetic is
cryptography's.
"""
import datetime
import hashlib
import struct

from asn1crypto import algos, cms, core, tsp
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SHA256 = "2.16.840.1.101.3.4.2.1"
# What the release signs with (osslsigncode -h sha256, an RSA or EC key):
# the only digest, and the signature algorithms that go with its keys.
RSA_SIGNATURES = {"1.2.840.113549.1.1.1": "rsaEncryption", "1.2.840.113549.1.1.11": "sha256WithRSAEncryption"}
EC_SIGNATURES = {"1.2.840.10045.2.1": "ecPublicKey", "1.2.840.10045.4.3.2": "ecdsa-with-SHA256"}
ALGORITHMS = "SHA-256 digests, RSA (rsaEncryption, sha256WithRSAEncryption) or EC (ecdsa-with-SHA256) signatures"
# Authenticode's SignedData and SignerInfo are version 1; so is the
# SignerInfo of an RFC 3161 token, whose SignedData is version 3.
VERSIONS = "SignedData and SignerInfo version 1 (a timestamp's SignedData 3)"


class Bad(Exception):
    """The one problem that ends the check."""


# What asn1crypto raises on DER it cannot read.
MALFORMED = (ValueError, TypeError, KeyError, IndexError)


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


class _AuthenticodeContentInfo(cms.ContentInfo):
    _oid_specs = {OID_SPC_INDIRECT_DATA: SpcIndirectDataContent}


class _AuthenticodeSignedData(cms.SignedData):
    _spec_callbacks = {"encap_content_info": lambda self: _AuthenticodeContentInfo}


class _AuthenticodeTop(cms.ContentInfo):
    _oid_specs = {"signed_data": _AuthenticodeSignedData}


class Timestamp:
    """An RFC 3161 timestamp that verifies: its time, its authority's
    certificate and the other certificates it carries (DER)."""

    def __init__(self, time, signer, others):
        self.time, self.signer, self.others = time, signer, others


class Result:
    """What a signature that verifies holds: the signer's certificate and the
    others of the bag (DER), the file digest's name, the timestamp or None."""

    def __init__(self, signer, others, digest, timestamp):
        self.signer, self.others, self.digest, self.timestamp = signer, others, digest, timestamp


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


def _read(what, load):
    """LOAD's value, or Bad naming WHAT. asn1crypto parses a field when it
    is first read, so check() also names what goes wrong later."""
    try:
        return load()
    except MALFORMED as e:
        raise Bad("%s is malformed: %s" % (what, str(e).splitlines()[0]))


def _digest(algorithm, where):
    """The hashlib name of an AlgorithmIdentifier that must be SHA-256."""
    if algorithm["algorithm"].dotted != SHA256:
        raise Bad("%s is %s, not SHA-256 (this check takes %s)"
                  % (where, _name(algorithm["algorithm"]), ALGORITHMS))
    return "sha256"


def _name(oid):
    """An object identifier as asn1crypto names it, with its numbers."""
    if oid.native != oid.dotted:
        return "%s (%s)" % (oid.native, oid.dotted)
    return oid.dotted


def _certificates(signed_data, what):
    """The bag's certificates (asn1crypto), refusing what the release never
    puts there: CRLs, other kinds, two of one issuer and serial number."""
    if signed_data["crls"].native:
        raise Bad("%s carries CRLs, which the release never adds" % what)
    found = []
    for choice in signed_data["certificates"] or []:
        if choice.name != "certificate":
            raise Bad("%s carries a %s, not only X.509 certificates" % (what, choice.name))
        found.append(choice.chosen)
    seen = {}
    for cert in found:
        key = (cert.issuer.dump(), cert.serial_number)
        if key in seen:
            raise Bad("%s holds two certificates with issuer %s and serial number %x (%s and %s), "
                      "so which one signed depends on who looks"
                      % (what, cert.issuer.human_friendly, cert.serial_number,
                         seen[key].subject.human_friendly, cert.subject.human_friendly))
        seen[key] = cert
    return found


def _verify_signer(signer_info, certificates, content, content_type, what):
    """Links 2 and 3 for SIGNER_INFO over CONTENT (bytes): the signed
    attributes name CONTENT_TYPE and CONTENT's digest, and the certificate
    the SignerInfo names by issuer and serial made the signature over them.
    Returns that certificate (asn1crypto)."""
    if signer_info["version"].native != "v1":
        raise Bad("%s's SignerInfo is version %s, not 1 (%s)" % (what, signer_info["version"].native, VERSIONS))
    name = _digest(signer_info["digest_algorithm"], "%s's digest algorithm" % what)
    signature_oid = signer_info["signature_algorithm"]["algorithm"].dotted
    if signature_oid not in RSA_SIGNATURES and signature_oid not in EC_SIGNATURES:
        raise Bad("%s's signature algorithm is %s, not one this check takes (%s)"
                  % (what, _name(signer_info["signature_algorithm"]["algorithm"]), ALGORITHMS))
    attributes = signer_info["signed_attrs"]
    if not attributes:
        raise Bad("%s's SignerInfo carries no signed attributes" % what)
    found = {}
    for attribute in attributes:
        found.setdefault(attribute["type"].dotted, []).append(attribute["values"])
    digests = found.get("1.2.840.113549.1.9.4", [])
    if len(digests) != 1 or len(digests[0]) != 1:
        raise Bad("%s's signed attributes hold no single messageDigest" % what)
    types = found.get("1.2.840.113549.1.9.3", [])
    if len(types) != 1 or len(types[0]) != 1 or types[0][0].dotted != content_type:
        raise Bad("%s's signed attributes do not name %s as their content type" % (what, content_type))
    covered = hashlib.new(name, content).digest()
    if digests[0][0].native != covered:
        raise Bad("%s's signed attributes' messageDigest (%s) is not the digest of the signed content (%s)"
                  % (what, digests[0][0].native.hex(), covered.hex()))

    sid = signer_info["sid"]
    if sid.name != "issuer_and_serial_number":
        raise Bad("%s's SignerInfo names its certificate by %s, not by issuer and serial number" % (what, sid.name))
    issuer, serial = sid.chosen["issuer"].dump(), sid.chosen["serial_number"].native
    named = [c for c in certificates if c.issuer.dump() == issuer and c.serial_number == serial]
    if not named:
        raise Bad("no certificate in the bag has the issuer and serial number %s's SignerInfo names" % what)
    try:
        key = x509.load_der_x509_certificate(named[0].dump()).public_key()
    except ValueError as e:
        raise Bad("the certificate %s's SignerInfo names does not read as one: %s" % (what, e))
    # The signature covers the attributes encoded as a SET, their [0] tag replaced.
    to_verify = b"\x31" + attributes.dump()[1:]
    value = signer_info["signature"].native
    try:
        if isinstance(key, rsa.RSAPublicKey) and signature_oid in RSA_SIGNATURES:
            key.verify(value, to_verify, padding.PKCS1v15(), hashes.SHA256())
        elif isinstance(key, ec.EllipticCurvePublicKey) and signature_oid in EC_SIGNATURES:
            key.verify(value, to_verify, ec.ECDSA(hashes.SHA256()))
        else:
            raise Bad("%s's signature algorithm %s does not fit the signer's key"
                      % (what, _name(signer_info["signature_algorithm"]["algorithm"])))
    except InvalidSignature:
        raise Bad("the signature over %s's signed attributes does not verify with the key of the "
                  "certificate its SignerInfo names" % what)
    return named[0]


def _signed_data(info, version, whose, absent):
    """The SignedData of ContentInfo INFO, of VERSION, its digest algorithms
    the release's; WHOSE names it in a refusal ("the ", "the timestamp's "),
    ABSENT is the refusal when INFO holds none."""
    if info["content_type"].native != "signed_data":
        raise Bad(absent)
    signed_data = info["content"]
    if signed_data["version"].native != "v%d" % version:
        raise Bad("%sSignedData is version %s, not %d (%s)"
                  % (whose, signed_data["version"].native, version, VERSIONS))
    for algorithm in signed_data["digest_algorithms"]:
        _digest(algorithm, "a digest algorithm of %sSignedData" % whose)
    return signed_data


def _timestamp(token, signed_value):
    """An RFC 3161 timestamp token (ContentInfo) over SIGNED_VALUE (the
    signature it stamps): the authority's signature verifies, and the time
    it states is over that very signature. Returns a Timestamp."""
    what = "the timestamp's authority"
    signed_data = _signed_data(token, 3, "the timestamp's ", "the timestamp is no SignedData")
    encapsulated = signed_data["encap_content_info"]
    if encapsulated["content_type"].native != "tst_info":
        raise Bad("the timestamp's content is %s, not a TSTInfo" % _name(encapsulated["content_type"]))
    content = encapsulated["content"]
    info = _read("the timestamp's TSTInfo", lambda: tsp.TSTInfo.load(content.contents, strict=True))
    imprint = info["message_imprint"]
    name = _digest(imprint["hash_algorithm"], "the timestamp's message imprint")
    if imprint["hashed_message"].native != hashlib.new(name, signed_value).digest():
        raise Bad("the timestamp is not over this signature: its message imprint is another digest")
    certificates = _certificates(signed_data, "the timestamp")
    if len(signed_data["signer_infos"]) != 1:
        raise Bad("the timestamp holds %d SignerInfos, not one" % len(signed_data["signer_infos"]))
    signer_info = signed_data["signer_infos"][0]
    if signer_info["unsigned_attrs"].native:
        raise Bad("the timestamp's SignerInfo carries unsigned attributes")
    signer = _verify_signer(signer_info, certificates, content.contents, "1.2.840.113549.1.9.16.1.4", what)
    time = info["gen_time"].native.astimezone(datetime.timezone.utc)
    return Timestamp(time, signer.dump(), [c.dump() for c in certificates if c is not signer])


def check(data):
    """Checks links 1 to 3 of a signed PE file's bytes, and that nothing
    outside the signed bytes is other than the release makes. Returns a
    Result; raises Bad."""
    ranges, pkcs7 = pe_signature(data)
    try:
        return _check(data, ranges, pkcs7)
    except MALFORMED as e:
        raise Bad("the signature is malformed: %s" % str(e).splitlines()[0])


def _check(data, ranges, pkcs7):
    top = _read("the signature", lambda: _AuthenticodeTop.load(pkcs7))
    # The table's length rounds the DER up to 8 bytes with zeros; anything
    # else after the DER is outside every signed byte.
    rest = pkcs7[len(top.dump()):]
    if len(rest) >= 8 or any(rest):
        raise Bad("the certificate table holds %d bytes after the signature's DER" % len(rest))
    signed_data = _signed_data(top, 1, "the ", "the signature is no PKCS #7 SignedData")
    if len(signed_data["digest_algorithms"]) != 1:
        raise Bad("the SignedData names %d digest algorithms, not one" % len(signed_data["digest_algorithms"]))
    content_info = signed_data["encap_content_info"]
    if content_info["content_type"].dotted != OID_SPC_INDIRECT_DATA:
        raise Bad("the signed content is not Authenticode's SpcIndirectDataContent")
    content = content_info["content"]
    stated = content["message_digest"]
    stated_name = _digest(stated["digest_algorithm"], "the file digest's algorithm")
    certificates = _certificates(signed_data, "the signature")
    if len(signed_data["signer_infos"]) != 1:
        raise Bad("the signature holds %d SignerInfos, not one" % len(signed_data["signer_infos"]))
    signer_info = signed_data["signer_infos"][0]

    # 1. The file is the one the content describes.
    whole = hashlib.new(stated_name)
    for start, end in ranges:
        whole.update(data[start:end])
    if whole.digest() != stated["digest"].native:
        raise Bad("the file's Authenticode digest (%s %s) is not the one its signature states (%s)"
                  % (stated_name, whole.hexdigest(), stated["digest"].native.hex()))

    # 2. and 3. The signed attributes cover that content (its value, without
    # the SEQUENCE's own tag and length, as Authenticode hashes it), signed
    # by the certificate named by issuer and serial.
    signer = _verify_signer(signer_info, certificates, content.contents, OID_SPC_INDIRECT_DATA, "the signer")

    # What no key protects: one timestamp that verifies, nothing else.
    timestamp = None
    for attribute in signer_info["unsigned_attrs"] or []:
        kind = attribute["type"]
        if kind.native == "microsoft_nested_signature":
            raise Bad("the signature carries a second, nested signature (an unsigned attribute), "
                      "which the release never makes")
        if kind.native != "microsoft_time_stamp_token":
            raise Bad("the signature carries an unsigned attribute %s (%d bytes), which the release "
                      "never makes; only an RFC 3161 timestamp may stand there"
                      % (_name(kind), len(attribute.dump())))
        if timestamp is not None or len(attribute["values"]) != 1:
            raise Bad("the signature carries more than one timestamp")
        try:
            timestamp = _timestamp(attribute["values"][0], signer_info["signature"].native)
        except Bad as e:
            raise Bad("the signature's timestamp does not verify: %s" % e)
        except MALFORMED as e:
            raise Bad("the signature's timestamp does not read as one: %s" % str(e).splitlines()[0])
    others = [c.dump() for c in certificates if c is not signer]
    return Result(signer.dump(), others, stated_name, timestamp)
