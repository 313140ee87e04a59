#!/usr/bin/env python3
"""SoftHSM2 tokens for the tests, kept in a directory of the caller's: their
own SOFTHSM2_CONF (the machine's tokens are never touched), each token
initialised, a key and its certificate imported as a card's would be.

  softhsm.py DIR LABEL [KEY.pem CERT.pem]   makes the token LABEL in DIR (with
                                          the key and certificate, if given)
                                          and prints DIR/softhsm2.conf

The user PIN is PIN below; objects get the label OBJETO and the id 01.
"""

import glob
import os
import subprocess
import sys

SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "1234"
PIN_SO = "87654321"
OBJETO = "e-CNPJ"


def espiao():
    """OpenSC's pkcs11-spy, which logs every call it passes on to the module in PKCS11SPY."""
    achados = glob.glob("/usr/lib/*/pkcs11/pkcs11-spy.so")
    return achados[0] if achados else None


def _executar(*comando, env):
    r = subprocess.run(comando, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s%s" % (" ".join(comando), r.stdout.decode(errors="replace"),
                                                r.stderr.decode(errors="replace")))


def criar_token(pasta, rotulo, chave=None, certificado=None, pin=PIN, objeto=OBJETO):
    """Returns the path of the SOFTHSM2_CONF that reaches the tokens made in `pasta`."""
    os.makedirs(os.path.join(pasta, "tokens"), exist_ok=True)
    conf = os.path.join(pasta, "softhsm2.conf")
    if not os.path.exists(conf):
        with open(conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    "slots.removable = false\n" % os.path.join(pasta, "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    _executar("softhsm2-util", "--init-token", "--free", "--label", rotulo, "--pin", pin, "--so-pin", PIN_SO, env=env)
    if chave:
        pkcs8 = os.path.join(pasta, "importar.p8")
        _executar("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", chave, "-out", pkcs8, env=env)
        _executar("softhsm2-util", "--import", pkcs8, "--token", rotulo, "--label", objeto, "--id", "01", "--pin", pin,
                  env=env)
        os.remove(pkcs8)
    if certificado:
        der = os.path.join(pasta, "importar.der")
        _executar("openssl", "x509", "-in", certificado, "-outform", "DER", "-out", der, env=env)
        _executar("pkcs11-tool", "--module", SOFTHSM, "--token-label", rotulo, "--login", "--pin", pin,
                  "--write-object", der, "--type", "cert", "--id", "01", "--label", objeto, env=env)
        os.remove(der)
    return conf


if __name__ == "__main__":
    if len(sys.argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print(criar_token(*sys.argv[1:]))
