"""A test certificate authority and a server certificate for 127.0.0.1, made with the openssl tool.

ca.pem is the root; castore/ holds it under its hash name, the way a system trust store does."""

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
