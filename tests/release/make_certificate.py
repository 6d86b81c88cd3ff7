#!/usr/bin/python3
"""Issues a certificate for the signing test from a CA's certificate and key,
for a publisher's name, with a fresh RSA key:

    make_certificate.py CA.pem CA.key KIND SERIAL OUT.key OUT.pem

KIND is what the certificate is for, the forger's choice of certificates
the publisher's CA may also have issued: codesign (what a publisher
signs with), tls (a TLS server's: serverAuth, keyEncipherment), email
(S/MIME: emailProtection), subca (a CA below it) or expired (code signing,
valid only in 2001 and 2002). openssl 3.0's x509 command sets no dates in
the past, hence this.
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

USAGES = {  # KIND: (CA, digitalSignature, keyEncipherment, keyCertSign, extended key usage)
    "codesign": (False, True, False, False, ExtendedKeyUsageOID.CODE_SIGNING),
    "expired": (False, True, False, False, ExtendedKeyUsageOID.CODE_SIGNING),
    "tls": (False, False, True, False, ExtendedKeyUsageOID.SERVER_AUTH),
    "email": (False, True, True, False, ExtendedKeyUsageOID.EMAIL_PROTECTION),
    "subca": (True, False, False, True, None),
}


def main(ca_pem, ca_key, kind, serial, out_key, out_pem):
    with open(ca_pem, "rb") as f:
        ca = x509.load_pem_x509_certificate(f.read())
    with open(ca_key, "rb") as f:
        issuer_key = serialization.load_pem_private_key(f.read(), None)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    is_ca, signs, enciphers, cert_sign, extended = USAGES[kind]
    if kind == "expired":
        start, end = datetime.datetime(2001, 1, 1), datetime.datetime(2002, 12, 31)
    else:
        start = datetime.datetime.utcnow() - datetime.timedelta(hours=1)
        end = start + datetime.timedelta(days=2)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "NBQ Test Publisher"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Throwaway")])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(ca.subject)
               .public_key(key.public_key()).serial_number(int(serial, 0))
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=signs, content_commitment=False,
                                            key_encipherment=enciphers, data_encipherment=False,
                                            key_agreement=False, key_cert_sign=cert_sign, crl_sign=cert_sign,
                                            encipher_only=False, decipher_only=False), critical=True))
    if extended:
        builder = builder.add_extension(x509.ExtendedKeyUsage([extended]), critical=False)
    cert = builder.sign(issuer_key, hashes.SHA256())
    with open(out_key, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(out_pem, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    if len(sys.argv) != 7 or sys.argv[3] not in USAGES:
        sys.exit(__doc__)
    main(*sys.argv[1:])
