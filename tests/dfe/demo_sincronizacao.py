#!/usr/bin/env python3
"""Keeping every invoice of the company, offline: the stand-in of the national
distribution service on loopback holding a few hundred documents addressed to
the test company (originals, summaries of invoices not yet acknowledged, and
cancellations), then the two commands a bookkeeper types:

  salvexa-dfe --sincronizar -o notas
  salvexa-dfe --listar -o notas

Usage: demo_sincronizacao.py BUILD_DIR [DOCUMENTS]
"""

import datetime
import json
import os
import shlex
import shutil
import sys

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, AQUI)
import e2e_dfe  # noqa: E402
import pki  # noqa: E402

FORNECEDORES = ["INDUSTRIA EMITENTE SA", "DISTRIBUIDORA PAULISTA DE ALIMENTOS LTDA", "PAPELARIA CENTRAL ME",
                "TRANSPORTES RAPIDO SUL LTDA", "COMERCIO DE FERRAGENS SAO JOAO LTDA", "GRAFICA E EDITORA ABC LTDA"]


def fila(area, total):
    """About one original in eight, one cancellation in twenty, the rest summaries."""
    agora = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=-3)))
    itens = []
    for n in range(1, total + 1):
        chave = pki.chave(5000 + n)
        if n % 8 == 0:
            area.nfe(chave)
            itens.append({"documento": "nfe-%s.xml" % chave})
            continue
        recebido = agora - datetime.timedelta(days=n % 30, hours=n % 24)
        itens.append({"resumo": chave, "dhRecbto": recebido.strftime("%Y-%m-%dT%H:%M:%S-03:00"),
                      "vNF": "%d.%02d" % (50 + (n * 7919) % 20000, n % 100),
                      "xNome": FORNECEDORES[n % len(FORNECEDORES)]})
        if n % 20 == 3:
            itens.append({"resumoEvento": chave, "tpEvento": "110111"})
    with open(os.path.join(area.fixturas, "fila.json"), "w") as f:
        json.dump(itens, f)
    return len(itens)


def rodar(area, programa, destino, argumentos, mostrar_linhas=None):
    print("\n$ salvexa-dfe %s" % " ".join(shlex.quote(a) for a in argumentos), flush=True)
    r = area.rodar(*argumentos)
    linhas = r.saida
    if mostrar_linhas and len(linhas) > 2 * mostrar_linhas + 1:
        linhas = linhas[:mostrar_linhas] + ["... (%d linhas)" % (len(linhas) - 2 * mostrar_linhas)] + \
            linhas[-mostrar_linhas:]
    for linha in linhas + r.erros:
        print(linha)
    print("(exit status %d)" % r.codigo, flush=True)
    return r


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.dirname(AQUI)),
                                                                                 "build"))
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    programa = os.path.join(build, "salvexa-dfe")
    if not os.access(programa, os.X_OK):
        print("%s was not built" % programa, file=sys.stderr)
        return 1
    destino = os.path.join(build, "demo", "notas")
    shutil.rmtree(destino, ignore_errors=True)
    os.makedirs(destino)
    e2e_dfe.PROGRAMA = programa
    area = e2e_dfe.Area()
    area.saida = destino
    try:
        documentos = fila(area, total)
        area.iniciar_servico({})
        print("\nStand-in of the distribution service on https://127.0.0.1:%d with %d documents for the test company"
              % (area.porta, documentos))
        print("(SALVEXA_CERT and SALVEXA_CERT_PASSWORD name the test company's certificate)")
        r = rodar(area, programa, destino, ["--sincronizar"], mostrar_linhas=3)
        if r.codigo != 0:
            return 1
        rodar(area, programa, destino, ["--sincronizar"])
        rodar(area, programa, destino, ["--listar"], mostrar_linhas=6)
        rodar(area, programa, destino, ["--listar", "--canceladas"])
        print("\nThe files and the index are in %s; the service received %d requests."
              % (destino, len(area.contagem()["distNSU"])))
        return 0
    finally:
        area.saida = os.path.join(area.pasta, "saida")
        area.encerrar()


if __name__ == "__main__":
    sys.exit(main())
