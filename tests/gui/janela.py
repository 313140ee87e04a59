#!/usr/bin/env python3
"""The person's window (salvexa-nfe --janela) used as a person uses it: a
real window on an X display against the stand-in of the national services,
the certificate chosen in the file chooser, keys pasted from the clipboard,
the results opened with a stand-in of the desktop's opener that records the
call.

Run one case: janela.py BUILD_DIR Janela.test_primeira_vez
"""

import datetime
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dfe"))
import ambiente  # noqa: E402
import pki  # noqa: E402
import softhsm  # noqa: E402

BUILD = None
DISTRIBUICAO = "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"
EVENTO = "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"
ORIGINAL, OUTRO_ORIGINAL, RESUMO, DESCONHECIDA = (pki.chave(n) for n in (1, 2, 3, 4))

# The lines the person's window writes on standard error, as the README lists them.
MENSAGENS = re.compile("salvexa-nfe: (" + "|".join([
    r"certificate chooser shown",
    r"folder chooser shown",
    r"certificate password asked",
    r"wrong certificate password",
    r"certificate opened",
    r"token certificate chooser shown",
    r"token PIN asked",
    r"fetching \d+ key\(s\)",
    r"result: \S+: [A-Za-z]+",
    r"fetch done: \d+ of \d+ saved",
    r"sync started",
    r"sync progress: \d+ document\(s\), ultNSU \d+ of \d+",
    r"sync done: [A-Za-z]+, \d+ document\(s\)",
    r"invoices listed: \d+",
    r"acknowledgements: \d+ sent, \d+ past the deadline, \d+ failed",
    r"opening .+",
    r"message: .+",
    r"question: .+",
    r"ended by a signal",
    r"qt: .+",
]) + ")")


def em_grupos(chave):
    return " ".join(chave[i:i + 4] for i in range(0, len(chave), 4))


class Janela(unittest.TestCase):

    def setUp(self):
        self.area = ambiente.Area(verboso=bool(os.environ.get("SALVEXA_E2E_VERBOSE")))
        self.addCleanup(self.area.encerrar)
        self.area.iniciar_xvfb()
        # The desktop's documents folder, as xdg-user-dirs names it in Portuguese.
        config = os.path.join(self.area.home, ".config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documentos"\n')
        self.pasta_padrao = os.path.join(self.area.home, "Documentos", "NF-e")
        self.preferencias = os.path.join(config, "salvexa", "salvexa-nfe.conf")
        # The desktop's opener: records what it was asked to open.
        self.bin = os.path.join(self.area.pasta, "bin")
        os.makedirs(self.bin)
        self.aberturas = os.path.join(self.area.pasta, "aberturas.txt")
        abridor = os.path.join(self.bin, "xdg-open")
        with open(abridor, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.aberturas)
        os.chmod(abridor, 0o755)

    # ---- the stand-in and the program ----

    def servico(self, chaves, fila=None, originais_da_fila=(), opcoes=()):
        """The test PKI, originals signed by its issuer and the stand-in of the national services; `fila`:
        what the distribution by NSU serves (with the originals of `originais_da_fila` signed)."""
        self.pki = pki.criar_pki(os.path.join(self.area.pasta, "pki"))
        fixturas = os.path.join(self.area.pasta, "fixturas")
        os.makedirs(fixturas)
        self.originais = {}
        for chave, fixa in chaves.items():
            self.originais[chave] = pki.assinar_nfe(self.pki, chave, destino=fixturas)
            fixa.setdefault("documento", "nfe-%s.xml" % chave)
        for chave in originais_da_fila:
            self.originais[chave] = pki.assinar_nfe(self.pki, chave, destino=fixturas)
        with open(os.path.join(fixturas, "chaves.json"), "w") as f:
            json.dump(chaves, f)
        if fila is not None:
            with open(os.path.join(fixturas, "fila.json"), "w") as f:
                json.dump(fila, f)
        self.servico_ = subprocess.Popen([sys.executable, os.path.join(ambiente.RAIZ, "tests", "dfe", "servico.py"),
                                          self.pki, fixturas, *opcoes], stdout=subprocess.PIPE, text=True)
        self.area.processos.append(self.servico_)
        self.servico_.saida = ambiente.Leitor(self.servico_.stdout, "servico: " if self.area.verboso else None)
        self.porta = int(self.servico_.saida.esperar(r"^PORT (\d+)$", 20).group(1))

    def janela(self, **extra):
        """salvexa-nfe --janela with what the stand-in needs and nothing of the key mode's environment."""
        url = "https://127.0.0.1:%d" % self.porta
        comando = [os.path.join(BUILD, "salvexa-nfe"), "--janela"]
        entrada = os.environ.get("SALVEXA_ENTRADA_MENU")
        if entrada:  # as the desktop's menu starts it: the entry's command, the program found on PATH
            with open(entrada) as f:
                comando = shlex.split(re.search(r"^Exec=(.*)$", f.read(), re.M).group(1))
            self.assertEqual(comando[0], "salvexa-nfe")
        self.prog = self.area.iniciar_programa(
            *comando, SALVEXA_DIR=None, SALVEXA_PORTAL_HOST=None,
            SALVEXA_PORTAL_CONTENT_ID=None, SALVEXA_CERT=None, SALVEXA_CERT_PASSWORD=None, XDG_CONFIG_HOME=None,
            SALVEXA_DFE_URL=url + DISTRIBUICAO, SALVEXA_EVENTO_URL=url + EVENTO, SALVEXA_CA=os.path.join(self.pki, "ca.pem"),
            XDG_STATE_HOME=os.path.join(self.area.pasta, "estado"),
            PATH=os.pathsep.join([self.bin, BUILD, os.environ.get("PATH", "")]), **extra)
        self.id_janela = self.area.xdotool("search", "--sync", "--pid", str(self.prog.pid), "--name",
                                           "^Salvexa NF-e$").split()[0]
        self.area.esperar_foco(self.id_janela, self.prog)
        return self.prog

    def tela(self, nome):
        """A screenshot of the state, kept beside the test's files (looked at while writing the window)."""
        destino = os.environ.get("SALVEXA_TELAS")
        if destino:
            os.makedirs(destino, exist_ok=True)
            time.sleep(0.5)  # only when looking: the window's last repaint
            self.area.captura_de_tela(os.path.join(destino, nome + ".png"))

    def esperar(self, padrao, limite=60):
        return self.prog.erros.esperar(padrao, limite)

    def colar(self, texto):
        """Another program copied the text; the person pastes it into the keys' field (it has the keyboard)."""
        self.area.pegar_area_de_transferencia(texto)
        self.area.tecla("ctrl+v")

    def escolher_certificado(self, arquivo):
        self.esperar(r"certificate chooser shown")
        self.tela("escolher-certificado")
        self.area.digitar(arquivo)
        self.area.tecla("Return")

    def digitar_senha(self, senha):
        self.esperar(r"certificate password asked")
        self.area.digitar(senha)
        self.area.tecla("Return")

    def fechar(self, codigo=0):
        """The window's close box: the same path as a signal from the desktop."""
        self.prog.send_signal(signal.SIGTERM)
        self.assertEqual(self.prog.wait(30), codigo)
        self.assertTrue(self.prog.saida.terminou(10) and self.prog.erros.terminou(10))
        for linha in self.prog.erros.linhas:
            self.assertTrue(MENSAGENS.fullmatch(linha), "not one of the documented lines: %r" % linha)
        self.assertEqual([l for l in self.prog.saida.linhas if l], [])

    def pedidos(self, caminho):
        return [l for l in self.servico_.saida.linhas if l.startswith("POST " + caminho)]

    def salvo(self, chave, pasta=None):
        with open(os.path.join(pasta or self.pasta_padrao, chave + "-nfe.xml"), "rb") as f:
            return f.read()

    def aberto(self):
        with open(self.aberturas) as f:
            return f.read().splitlines()

    # ---- the cases ----

    def test_primeira_vez(self):
        # No certificate remembered: the first search asks for one in the file
        # chooser, then its password, once more after a wrong one; the files go
        # to the documents folder's NF-e; results and files open with the desktop's opener.
        self.servico({ORIGINAL: {"resposta": "original"}, OUTRO_ORIGINAL: {"resposta": "original"},
                      RESUMO: {"resposta": "resumo"}})
        self.janela()
        self.tela("inicio")
        self.colar("  %s\n\nNFe%s ,%s\r\n%s\n" % (em_grupos(ORIGINAL), OUTRO_ORIGINAL, RESUMO.lower(), DESCONHECIDA))
        self.area.tecla("alt+b")
        self.escolher_certificado(os.path.join(self.pki, "ecnpj.pfx"))
        self.digitar_senha("senha errada")
        self.esperar(r"wrong certificate password")
        self.tela("senha-errada")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"certificate opened")
        self.esperar(r"question: .*Ciência da Operação")
        self.tela("ciencia")
        self.area.tecla("Return")  # "Não" is the default: no fiscal act
        self.esperar(r"fetch done: 2 of 4 saved")
        self.tela("resultados")
        for chave, desfecho in [(ORIGINAL, "Salvo"), (OUTRO_ORIGINAL, "Salvo"), (RESUMO, "SomenteResumo"),
                                (DESCONHECIDA, "NaoEncontrado")]:
            self.assertIn("salvexa-nfe: result: %s: %s" % (chave, desfecho), self.prog.erros.linhas)
        self.assertEqual(self.salvo(ORIGINAL), self.originais[ORIGINAL])
        self.assertEqual(self.salvo(OUTRO_ORIGINAL), self.originais[OUTRO_ORIGINAL])
        self.assertEqual(sorted(os.listdir(self.pasta_padrao)), sorted([ORIGINAL + "-nfe.xml", OUTRO_ORIGINAL + "-nfe.xml"]))
        self.assertEqual(self.pedidos(EVENTO), [])
        # The certificate's path is remembered, never its password.
        with open(self.preferencias) as f:
            preferencias = f.read()
        self.assertIn(os.path.join(self.pki, "ecnpj.pfx"), preferencias)
        self.assertNotIn(pki.SENHA, preferencias)

        self.area.tecla("alt+x")  # the first saved result is selected
        self.esperar(r"opening ")
        abertos = [os.path.join(self.pasta_padrao, ORIGINAL + "-nfe.xml")]
        if os.path.isdir(os.path.join(ambiente.RAIZ, "src", "danfe")):  # a tree that draws the DANFE
            self.area.tecla("alt+d")
            self.esperar(r"opening .*-danfe\.pdf$")
            abertos.append(os.path.join(self.pasta_padrao, ORIGINAL + "-danfe.pdf"))
            with open(abertos[-1], "rb") as f:
                self.assertEqual(f.read(5), b"%PDF-")
        self.area.tecla("alt+p")
        self.esperar(r"opening " + re.escape(self.pasta_padrao) + "$")
        self.fechar()
        self.assertEqual(self.aberto(), abertos + [self.pasta_padrao])

    def test_confirmacao_depois_do_prazo_da_ciencia(self):
        # Authorised 11 days ago: the window asks for the confirmation of the
        # operation with its own question ("Não" by default), as the key route does.
        self.servico({ORIGINAL: {"resposta": "resumo", "autorizada_dias": 11},
                      OUTRO_ORIGINAL: {"resposta": "resumo", "autorizada_dias": 11}})
        self.lembrar_certificado()
        self.janela()
        self.colar("%s\n%s\n" % (ORIGINAL, OUTRO_ORIGINAL))
        self.area.tecla("alt+b")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"question: .*Confirmação da Operação \(evento 210200\)\? Ela declara que as mercadorias")
        self.tela("confirmacao")
        self.area.tecla("alt+s")
        self.esperar(r"result: %s: Salvo$" % ORIGINAL)
        self.esperar(r"question: .*Confirmação da Operação")
        self.area.tecla("Return")  # the second: "Não", the default
        self.esperar(r"fetch done: 1 of 2 saved")
        self.assertEqual(self.salvo(ORIGINAL), self.originais[ORIGINAL])
        self.assertIn("EVENTO 210200 %s 135" % ORIGINAL, self.servico_.saida.linhas)
        self.assertEqual(len(self.pedidos(EVENTO)), 1)
        self.assertFalse(self.disse(r"question: .*Ciência da Operação \(evento 210210\)"))
        self.fechar()

    def test_certificado_no_token(self):
        # A3: the certificate chosen from the tokens' list, its PIN typed once,
        # remembered by its URI; the original comes as with a file.
        self.servico({ORIGINAL: {"resposta": "original"}})
        conf = softhsm.criar_token(os.path.join(self.area.pasta, "tokens"), "Token Teste",
                                   os.path.join(self.pki, "ecnpj.key"), os.path.join(self.pki, "ecnpj.pem"))
        self.janela(SOFTHSM2_CONF=conf, SALVEXA_PKCS11_MODULE=softhsm.SOFTHSM)
        self.area.tecla("alt+3")
        self.esperar(r"token certificate chooser shown")
        self.tela("escolher-token")
        self.area.tecla("Return")
        self.esperar(r"token PIN asked")
        self.area.digitar(softhsm.PIN)
        self.area.tecla("Return")
        self.esperar(r"certificate opened")
        self.area.esperar_foco(self.id_janela, self.prog)
        self.colar(ORIGINAL)
        self.area.tecla("alt+b")
        self.esperar(r"fetch done: 1 of 1 saved")
        self.tela("token-aberto")
        self.assertEqual(self.salvo(ORIGINAL), self.originais[ORIGINAL])
        with open(self.preferencias) as f:
            preferencias = f.read()
        self.assertIn("pkcs11:", preferencias)
        self.assertNotIn(softhsm.PIN, preferencias)
        self.fechar()

    def test_certificado_e_pasta_lembrados(self):
        # The next start remembers both: only the password is asked, and the
        # certificate's holder, CNPJ and validity are shown with the warning of
        # a certificate that expires within 30 days (the test PKI's lasts 30).
        self.servico({ORIGINAL: {"resposta": "original"}})
        outra = os.path.join(self.area.pasta, "notas da empresa")
        os.makedirs(os.path.dirname(self.preferencias))
        with open(self.preferencias, "w") as f:
            f.write("[General]\ncertificado=%s\npasta=%s\n" % (os.path.join(self.pki, "ecnpj.pfx"), outra))
        self.janela()
        self.tela("lembrado")
        self.colar(ORIGINAL)
        self.area.tecla("alt+b")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"fetch done: 1 of 1 saved")
        self.tela("certificado-aberto")
        self.assertEqual(self.salvo(ORIGINAL, outra), self.originais[ORIGINAL])
        self.assertFalse(os.path.exists(self.pasta_padrao))
        self.assertFalse(self.prog.erros.linhas.count("salvexa-nfe: certificate chooser shown"))
        self.fechar()

    def test_certificado_lembrado_que_sumiu(self):
        # A remembered file that is gone asks no password: the person is told
        # and chooses another; a cancelled password asks nothing of the
        # service, and the next search asks it again for the file chosen.
        self.servico({ORIGINAL: {"resposta": "original"}})
        os.makedirs(os.path.dirname(self.preferencias))
        with open(self.preferencias, "w") as f:
            f.write("[General]\ncertificado=%s\n" % os.path.join(self.area.pasta, "sumiu.pfx"))
        self.janela()
        self.colar(ORIGINAL)
        self.area.tecla("alt+b")
        self.esperar(r"message: O arquivo do certificado não foi encontrado: .*sumiu\.pfx\. Escolha")
        self.tela("certificado-sumiu")
        self.area.tecla("Return")  # then the chooser comes by itself
        self.escolher_certificado(os.path.join(self.pki, "ecnpj.pfx"))
        self.esperar(r"certificate password asked")
        self.area.tecla("Escape")
        self.area.esperar_foco(self.id_janela, self.prog)
        self.area.tecla("alt+b")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"fetch done: 1 of 1 saved")
        self.assertEqual(len(self.pedidos(DISTRIBUICAO)), 1)
        self.assertFalse(self.disse(r"certificate password asked.*sumiu"))
        self.fechar()

    def test_fechar_durante_a_busca(self):
        # The service is slow: closing the window ends the program at once,
        # and the answer that would come later saves nothing.
        self.servico({ORIGINAL: {"resposta": "original", "atraso": 5}})
        os.makedirs(os.path.dirname(self.preferencias))
        with open(self.preferencias, "w") as f:
            f.write("[General]\ncertificado=%s\n" % os.path.join(self.pki, "ecnpj.pfx"))
        self.janela()
        self.colar(ORIGINAL)
        self.area.tecla("alt+b")
        self.digitar_senha(pki.SENHA)
        self.servico_.saida.esperar(r"^POST " + DISTRIBUICAO, 60)
        self.tela("buscando")
        self.fechar()
        self.assertTrue(self.disse(r"^salvexa-nfe: ended by a signal$"))
        self.assertEqual(os.listdir(self.pasta_padrao), [])

    def test_fechar_com_a_senha_pedida(self):
        # A dialog still open does not keep the program alive once its window has closed.
        self.servico({ORIGINAL: {"resposta": "original"}})
        self.janela()
        self.colar(ORIGINAL)
        self.area.tecla("ctrl+Return")
        self.escolher_certificado(os.path.join(self.pki, "ecnpj.pfx"))
        self.esperar(r"certificate password asked")
        self.fechar()
        self.assertEqual(self.pedidos(DISTRIBUICAO), [])
        self.assertFalse(os.path.exists(self.preferencias))

    def lembrar_certificado(self):
        os.makedirs(os.path.dirname(self.preferencias))
        with open(self.preferencias, "w") as f:
            f.write("[General]\ncertificado=%s\n" % os.path.join(self.pki, "ecnpj.pfx"))

    def test_sincronizar(self):
        # Every invoice addressed to the company, a few hundred of them: the
        # table is filled as the index says, progress is seen on the way, a
        # cancelled invoice is shown as such and the filters narrow the table.
        cancelada = pki.chave(2)
        resumos = [pki.chave(100 + n) for n in range(200)]
        fila = [{"documento": "nfe-%s.xml" % ORIGINAL}, {"resumo": cancelada},
                {"evento": cancelada, "tpEvento": "110111"}]
        fila += [{"resumo": chave, "vNF": "%d.50" % (n + 1000)} for n, chave in enumerate(resumos)]
        # One summary authorised yesterday: its acknowledgement is still within the 10 days.
        ontem = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=-3))) - datetime.timedelta(days=1)
        fila[3]["dhRecbto"] = ontem.strftime("%Y-%m-%dT%H:%M:%S-03:00")
        self.servico({resumos[0]: {"resposta": "resumo"}}, fila, [ORIGINAL])  # the event service knows it
        self.lembrar_certificado()
        self.janela()
        self.area.tecla("alt+n")
        self.tela("notas-vazia")
        self.area.tecla("alt+s")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"sync started")
        self.esperar(r"sync progress: \d+ document\(s\), ultNSU 0*50 of 0*203")
        self.esperar(r"sync done: Salvo, 203 document\(s\)")
        self.esperar(r"invoices listed: 202$")
        self.tela("notas")
        self.assertEqual(self.salvo(ORIGINAL), self.originais[ORIGINAL])
        self.assertTrue(os.path.exists(os.path.join(self.pasta_padrao, "salvexa-indice.sqlite")))
        # The first row is the original: its DANFE opens from the table.
        self.area.tecla("alt+o", "Tab", "ctrl+Home")
        self.area.tecla("alt+d")
        self.esperar(r"opening .*" + ORIGINAL + r"-danfe\.pdf$")
        self.area.tecla("alt+o", "Down", "Down")  # only the cancelled ones
        self.esperar(r"invoices listed: 1$")
        self.tela("notas-canceladas")
        self.area.tecla("Up")  # only those without the original
        self.esperar(r"invoices listed: 200$")
        # The acknowledgement for all of them, asked once: sent only within the deadline.
        self.area.tecla("Tab", "ctrl+a", "alt+r")
        self.esperar(r"question: As 200 notas selecionadas .*Ciência da Operação")
        self.tela("ciencia-selecionadas")
        self.assertEqual(self.pedidos(EVENTO), [])
        self.area.tecla("alt+s")
        self.esperar(r"acknowledgements: 1 sent, 199 past the deadline, 0 failed")
        self.assertEqual(len(self.pedidos(EVENTO)), 1)
        self.esperar(r"invoices listed: 200$")
        self.tela("ciencia-registrada")
        self.fechar()

    def test_fechar_durante_a_sincronizacao(self):
        # Each reply of the distribution is slow: closing the window after the
        # first ends the program at once, with every saved file whole.
        fila = [{"resumo": pki.chave(100 + n)} for n in range(120)]
        self.servico({}, fila, opcoes=["--atraso-distribuicao", "3"])
        self.lembrar_certificado()
        self.janela()
        self.area.tecla("alt+n", "alt+s")
        self.digitar_senha(pki.SENHA)
        self.esperar(r"sync progress: 50 document\(s\)")
        self.fechar()
        self.assertTrue(self.disse(r"^salvexa-nfe: ended by a signal$"))
        self.assertLess(len(self.pedidos(DISTRIBUICAO)), 3)
        arquivos = os.listdir(self.pasta_padrao)
        self.assertEqual([n for n in arquivos if ".tmp" in n or n.startswith(".")], [])
        for nome in arquivos:
            if nome.endswith(".xml"):
                with open(os.path.join(self.pasta_padrao, nome), "rb") as f:
                    self.assertTrue(f.read().rstrip().endswith(b">"), nome)

    def disse(self, padrao):
        return any(re.search(padrao, l) for l in self.prog.erros.linhas)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
