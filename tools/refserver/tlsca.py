"""A test certificate authority and server certificates for 127.0.0.1, made with the openssl tool.

ca.pem is the root; castore/ holds it under its hash name, the way a system trust store does;
expired.pem is a certificate from the same root that ran out in 2020 (a PC with a wrong clock)."""

import os
import shutil
import subprocess

OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, capture_output=True)


def make(folder):
    """Makes (or reuses) the files in `folder`; returns (ca.pem, castore dir, server.pem, server.key)."""
    os.makedirs(folder, exist_ok=True)
    ca, key, cert = (os.path.join(folder, n) for n in ("ca.pem", "server.key", "server.pem"))
    store = os.path.join(folder, "castore")
    if not (os.path.exists(ca) and os.path.exists(cert) and os.path.exists(key)):
        _run("req", "-x509", *EC, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
             "-subj", "/CN=Ambrel Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        _run("req", *EC, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
        with open(os.path.join(folder, "server.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        _run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "825", "-extfile", "server.ext", cwd=folder)
    if not os.path.isdir(store):
        os.makedirs(store)
        digest = subprocess.run([OPENSSL, "x509", "-hash", "-noout", "-in", ca], check=True,
                                capture_output=True, text=True).stdout.strip()
        shutil.copyfile(ca, os.path.join(store, digest + ".0"))
    return ca, store, cert, key


CA_CONFIG = """[ ca ]
default_ca = test_ca
[ test_ca ]
database = index.txt
new_certs_dir = .
certificate = ca.pem
private_key = ca.key
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
"""


def make_expired(folder):
    """A certificate for 127.0.0.1 valid only in January 2020; returns (expired.pem, server.key)."""
    make(folder)
    cert = os.path.join(folder, "expired.pem")
    if not os.path.exists(cert):
        with open(os.path.join(folder, "ca.cnf"), "w") as f:
            f.write(CA_CONFIG)
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        _run("ca", "-batch", "-config", "ca.cnf", "-in", "server.csr", "-out", "expired.pem", "-notext",
             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extfile", "server.ext", cwd=folder)
    return cert, os.path.join(folder, "server.key")
