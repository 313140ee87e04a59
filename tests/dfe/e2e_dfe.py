#!/usr/bin/env python3
"""salvexa-dfe used as a person or a calling program uses it: a PKCS#12
certificate and its password in the environment (or a SoftHSM2 token's URI and
its PIN), the stand-in of the national
services on loopback over mutual TLS, a fresh home and state directory per
case, the saved file compared byte for byte with what the stand-in sent.

Run one case: e2e_dfe.py SALVEXA_DFE Programa.test_original_salvo
(Servico.* cases check the stand-in itself and need no program; with an
empty SALVEXA_DFE the Programa.* cases are skipped, status 77.)
"""

import base64
import datetime
import glob
import gzip
import http.client
import json
import os
import pty
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, AQUI)
sys.path.insert(0, os.path.join(os.path.dirname(AQUI), "gui"))
import ambiente  # noqa: E402
import pki  # noqa: E402
import softhsm  # noqa: E402

PROGRAMA = None
DISTRIBUICAO = "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"
EVENTO = "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"
ASSINADAS = os.path.join(AQUI, "dados", "assinadas")
HORA = r"\b\d{2}:\d{2}\b"

# Exit statuses of salvexa-dfe.
SALVO, RESUMO, USO, CERTIFICADO, CHAVE_INVALIDA, SEM_DOCUMENTO = 0, 1, 2, 3, 4, 5
RETIDO, REJEITADO, DOCUMENTO_INVALIDO, COMUNICACAO, GRAVACAO, PENDENTE, EVENTO_REJEITADO = 6, 7, 8, 9, 10, 11, 12
RESPOSTA_DIVERGENTE, PRAZO_DA_CIENCIA = 19, 20
# The key built from the published example CNPJ 12.ABC.345/01DE-35.
CHAVE_ALFA = "35260712ABC34501DE35550010000001231123456787"
ESTADO_INDISPONIVEL, NAO_AUTORIZADA, ASSINANTE_NAO_CONFIAVEL, CADEIA_DESCONHECIDA = 13, 14, 15, 16
SEM_NOVIDADES, EM_CURSO = 17, 18


def ler_memoria(pid):
    """The readable private and heap memory of a process (its stack, heap and anonymous maps), as one bytes."""
    partes = []
    with open("/proc/%d/maps" % pid) as mapas, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for linha in mapas:
            campos = linha.split()
            if not campos[1].startswith("r") or (len(campos) > 5 and not campos[5].startswith("[")
                                                 and campos[5] != ""):
                continue  # the program's and libraries' files hold no secret of the run
            inicio, fim = (int(x, 16) for x in campos[0].split("-"))
            try:
                mem.seek(inicio)
                partes.append(mem.read(fim - inicio))
            except (OSError, ValueError, OverflowError):
                continue
    return b"".join(partes)


class Resultado:
    def __init__(self, codigo, saida, erros):
        self.codigo = codigo
        self.saida = [l for l in saida.splitlines() if l]
        self.erros = [l for l in erros.splitlines() if l]

    def __repr__(self):
        return "status %s\nstdout: %s\nstderr: %s" % (self.codigo, self.saida, self.erros)


class Area:
    """A temporary home, state and output directory, the test PKI, the fixtures
    and the stand-in serving them."""

    def __init__(self):
        self.pasta = tempfile.mkdtemp(prefix="salvexa-dfe-")
        self.home, self.estado, self.saida, self.fixturas = (os.path.join(self.pasta, n) for n in
                                                             ("home", "estado", "saida", "fixturas"))
        for p in (self.home, self.estado, self.saida, self.fixturas):
            os.makedirs(p)
        self.pki = pki.criar_pki(os.path.join(self.pasta, "pki"))
        self.servico = None
        self.processos = []

    def arquivo(self, nome):
        return os.path.join(self.pki, nome)

    def nfe(self, chave):
        """A document signed by the test issuer for this key (and its tampered copy)."""
        return pki.assinar_nfe(self.pki, chave, destino=self.fixturas)

    def iniciar_servico(self, chaves, *opcoes):
        with open(os.path.join(self.fixturas, "chaves.json"), "w") as f:
            json.dump(chaves, f)
        self.servico = subprocess.Popen([sys.executable, os.path.join(AQUI, "servico.py"), self.pki, self.fixturas,
                                         *opcoes], stdout=subprocess.PIPE, text=True)
        self.processos.append(self.servico)
        self.servico.saida = ambiente.Leitor(self.servico.stdout,
                                             "servico: " if os.environ.get("SALVEXA_E2E_VERBOSE") else None)
        self.porta = int(self.servico.saida.esperar(r"^PORT (\d+)$", 20).group(1))
        return self.porta

    def contexto_cliente(self, certificado="ecnpj"):
        contexto = ssl.create_default_context(cafile=self.arquivo("ca.pem"))
        contexto.load_verify_locations(self.arquivo("outra-ca.pem"))
        if certificado:
            contexto.load_cert_chain(self.arquivo(certificado + ".pem"), self.arquivo(certificado + ".key"))
        return contexto

    def pedir(self, metodo, caminho, corpo=None, cabecalhos=None, certificado="ecnpj"):
        conexao = http.client.HTTPSConnection("127.0.0.1", self.porta, timeout=30,
                                              context=self.contexto_cliente(certificado))
        try:
            conexao.request(metodo, caminho, corpo, cabecalhos or {})
            resposta = conexao.getresponse()
            return resposta.status, resposta.read()
        finally:
            conexao.close()

    def contagem(self):
        status, corpo = self.pedir("GET", "/contagem")
        assert status == 200
        return json.loads(corpo)

    def requisicoes(self, caminho=DISTRIBUICAO):
        return self.contagem()[caminho]

    def ambiente(self, certificado, senha, extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SALVEXA_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        env.update(HOME=self.home, XDG_STATE_HOME=self.estado, SALVEXA_CA=self.arquivo("ca.pem"), LC_ALL="C.UTF-8")
        if self.servico:
            url = "https://127.0.0.1:%d" % self.porta
            env.update(SALVEXA_DFE_URL=url + DISTRIBUICAO, SALVEXA_EVENTO_URL=url + EVENTO)
        if certificado:
            direto = os.path.isabs(certificado) or certificado.startswith("pkcs11:")
            env["SALVEXA_CERT"] = certificado if direto else self.arquivo(certificado)
        if senha is not None:
            env["SALVEXA_CERT_PASSWORD"] = senha
        for nome, valor in extra.items():
            if valor is None:
                env.pop(nome, None)
            else:
                env[nome] = valor
        return env

    def iniciar(self, *argumentos, certificado="ecnpj.pfx", senha=pki.SENHA, entrada=False, **extra):
        """salvexa-dfe with no terminal (its own session), output to the output directory;
        standard input a pipe with `entrada`, else the null device."""
        processo = subprocess.Popen([PROGRAMA, "-o", self.saida, *argumentos], env=self.ambiente(certificado, senha, extra),
                                    cwd=self.pasta, stdin=subprocess.PIPE if entrada else subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.processos.append(processo)
        return processo

    def rodar(self, *argumentos, entrada=None, **opcoes):
        processo = self.iniciar(*argumentos, entrada=entrada is not None, **opcoes)
        saida, erros = processo.communicate(input=entrada, timeout=120)
        return Resultado(processo.returncode, saida, erros)

    def token(self, rotulo="Token Teste", certificado="ecnpj"):
        """A SoftHSM2 token of this area holding the PKI's `certificado` and its key (none: an empty token);
        returns the environment that reaches it, the PIN included."""
        chave = self.arquivo(certificado + ".key") if certificado else None
        pem = self.arquivo(certificado + ".pem") if certificado else None
        conf = softhsm.criar_token(os.path.join(self.pasta, "tokens"), rotulo, chave, pem)
        return dict(SOFTHSM2_CONF=conf, SALVEXA_PKCS11_MODULE=softhsm.SOFTHSM, SALVEXA_CERT_PIN=softhsm.PIN)

    def encerrar(self):
        for p in reversed(self.processos):
            if p.poll() is None:
                p.kill()
                p.wait()
            if hasattr(p, "saida"):
                p.saida.fio.join(10)
            for fluxo in (p.stdout, p.stderr):
                if fluxo:
                    fluxo.close()
        shutil.rmtree(self.pasta, ignore_errors=True)


class Caso(unittest.TestCase):
    def setUp(self):
        self.area = Area()
        self.addCleanup(self.area.encerrar)

    def assertSalvo(self, resultado, chave, documento):
        caminho = os.path.join(self.area.saida, chave + "-nfe.xml")
        self.assertIn(caminho, resultado.saida, resultado)
        with open(caminho, "rb") as f:
            self.assertEqual(f.read(), documento, "the saved file differs from what the service sent")

    def limpar_saida(self):
        """Between the rows of a table, so that one row's stray file does not fail the next."""
        shutil.rmtree(self.area.saida)
        os.makedirs(self.area.saida)

    def assertNadaGravado(self):
        self.assertEqual(os.listdir(self.area.saida), [])

    def mensagem(self, resultado, chave):
        """The key's one line on standard error, without the program and key."""
        linhas = [l for l in resultado.erros if l.startswith("salvexa-dfe: %s: " % chave)]
        self.assertEqual(len(linhas), 1, resultado)
        texto = linhas[0][len("salvexa-dfe: %s: " % chave):]
        self.assertTrue(texto.strip(), resultado)
        return texto

    def assertFalha(self, resultado, chave, codigo):
        """Status, the one line for the key, nothing on standard output, nothing saved."""
        self.assertEqual(resultado.codigo, codigo, resultado)
        self.assertEqual(resultado.saida, [], resultado)
        self.assertEqual(len(resultado.erros), 1, resultado)
        self.assertNadaGravado()
        return self.mensagem(resultado, chave)


class Programa(Caso):
    def setUp(self):
        if not PROGRAMA:
            raise unittest.SkipTest("salvexa-dfe was not built")
        super().setUp()

    def original(self, chave, **extra):
        return {chave: dict(resposta="original", documento="nfe-%s.xml" % chave, **extra)}

    # ---- the original ----

    def test_original_salvo(self):
        for certificado in ("ecnpj.pfx", "ecnpj-legacy.pfx", "ecpf.pfx"):
            with self.subTest(certificado=certificado):
                area = Area()
                self.addCleanup(area.encerrar)
                self.area = area
                chave = pki.chave(1)
                documento = area.nfe(chave)
                area.iniciar_servico(self.original(chave))
                r = area.rodar(chave, certificado=certificado)
                self.assertEqual(r.codigo, SALVO, r)
                self.assertEqual(r.erros, [])
                self.assertEqual(r.saida, [os.path.join(area.saida, chave + "-nfe.xml")])
                self.assertSalvo(r, chave, documento)
                self.assertEqual(os.listdir(area.saida), [chave + "-nfe.xml"])
                contagem = area.contagem()
                self.assertEqual((contagem[DISTRIBUICAO], contagem[EVENTO], contagem["esquema_invalido"]), (1, 0, 0))

    def test_danfe_ao_lado_do_original(self):
        """--danfe: the DANFE beside the saved original; standard output still lists the XML alone."""
        chave = pki.chave(11)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        r = self.area.rodar("--danfe", chave)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(r.saida, [os.path.join(self.area.saida, chave + "-nfe.xml")])
        self.assertEqual(sorted(os.listdir(self.area.saida)), [chave + "-danfe.pdf", chave + "-nfe.xml"])
        texto = subprocess.run(["pdftotext", "-raw", os.path.join(self.area.saida, chave + "-danfe.pdf"), "-"],
                               capture_output=True, text=True, check=True).stdout
        self.assertIn(" ".join(chave[i:i + 4] for i in range(0, 44, 4)), texto)

    def test_original_pelo_cert_da_linha_de_comando(self):
        chave = pki.chave(2)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        r = self.area.rodar("--cert", self.area.arquivo("ecnpj-legacy.pfx"), chave, certificado=None)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertSalvo(r, chave, documento)

    def test_senha_com_acentos(self):
        """The password as typed in UTF-8 opens files made with it, modern and legacy."""
        chave = pki.chave(9)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        senha = "senha çã €"
        for arquivo, legado in (("acentos.pfx", []), ("acentos-legacy.pfx", ["-legacy"])):
            with self.subTest(arquivo=arquivo):
                self.limpar_saida()
                pki.executar("openssl", "pkcs12", "-export", *legado, "-inkey", "ecnpj.key", "-in", "ecnpj.pem",
                             "-out", arquivo, "-passout", "pass:" + senha, pasta=self.area.pki)
                r = self.area.rodar(chave, certificado=arquivo, senha=senha)
                self.assertEqual(r.codigo, SALVO, r)
                self.assertSalvo(r, chave, documento)

    def test_homologacao(self):
        chave = pki.chave(8)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave), "--homologacao")
        r = self.area.rodar("--homologacao", chave)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertSalvo(r, chave, documento)

    def test_amostras_reais_assinadas(self):
        """Real NF-e whose issuers' signatures verify, as the service would send them."""
        chaves, documentos = [], {}
        for arquivo in sorted(glob.glob(os.path.join(ASSINADAS, "*.xml"))):
            with open(arquivo, "rb") as f:
                dados = f.read()
            if b"<nfeProc" not in dados[:300] or not pki.verificar_assinatura(arquivo):
                continue
            chave = re.search(rb'Id="NFe(\d{44})"', dados).group(1).decode()
            shutil.copy(arquivo, os.path.join(self.area.fixturas, chave + ".xml"))
            chaves.append(chave)
            documentos[chave] = dados
        self.assertGreaterEqual(len(chaves), 3)
        self.area.iniciar_servico({c: {"resposta": "original", "documento": c + ".xml"} for c in chaves})
        r = self.area.rodar(*chaves)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(r.saida, [os.path.join(self.area.saida, c + "-nfe.xml") for c in chaves])
        for chave in chaves:
            self.assertSalvo(r, chave, documentos[chave])

    # ---- the summary and the acknowledgement ----

    def test_somente_resumo_sem_ciencia(self):
        chave = pki.chave(3)
        self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave}})
        r = self.area.rodar(chave)
        self.assertFalha(r, chave, RESUMO)
        self.assertIn("--ciencia", r.erros[0])
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem[EVENTO]), (1, 0))

    def test_ciencia_registrada_e_original(self):
        for evento, certificado in ((135, "ecnpj.pfx"), (573, "ecnpj.pfx"), (135, "ecpf.pfx")):
            with self.subTest(evento=evento, certificado=certificado):
                area = self.area = Area()
                self.addCleanup(area.encerrar)
                chave = pki.chave(4)
                documento = area.nfe(chave)
                area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave,
                                              "evento": evento}})
                r = area.rodar("--ciencia", chave, certificado=certificado)
                self.assertEqual(r.codigo, SALVO, r)
                self.assertSalvo(r, chave, documento)
                contagem = area.contagem()
                self.assertEqual((contagem[DISTRIBUICAO], contagem[EVENTO], contagem["esquema_invalido"]), (2, 1, 0))
                self.assertEqual(contagem["eventos"], {chave: 1})
                self.assertTrue(any(re.match(r"POST %s %s %d$" % (EVENTO, chave, evento), l)
                                    for l in area.servico.saida.linhas), "the event was not accepted as valid")

    def test_ciencia_rejeitada(self):
        chave = pki.chave(5)
        self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave, "evento": 650}})
        r = self.area.rodar("--ciencia", chave)
        self.assertIn("650", self.assertFalha(r, chave, EVENTO_REJEITADO))
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem[EVENTO]), (1, 1))

    def test_ciencia_pendente_e_segunda_execucao_sem_novo_evento(self):
        chave = pki.chave(6)
        self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave,
                                           "depois": "resumo"}})
        r = self.area.rodar("--ciencia", chave)
        self.assertRegex(self.assertFalha(r, chave, PENDENTE), HORA)
        self.assertEqual(self.area.contagem()["eventos"], {chave: 1})
        r = self.area.rodar("--ciencia", chave)
        self.assertRegex(self.assertFalha(r, chave, PENDENTE), HORA)
        contagem = self.area.contagem()
        self.assertEqual(contagem["eventos"], {chave: 1}, "the acknowledgement was sent twice")
        self.assertLessEqual(contagem[DISTRIBUICAO], 3)

    # ---- the service's answers ----

    def test_respostas_sem_documento_e_rejeicoes(self):
        casos = [("137", SEM_DOCUMENTO), ("632", SEM_DOCUMENTO), ("640", SEM_DOCUMENTO), ("641", SEM_DOCUMENTO),
                 ("653", SEM_DOCUMENTO), ("593", SEM_DOCUMENTO), ("999", REJEITADO), ("108", REJEITADO)]
        chaves = {pki.chave(10 + n): {"resposta": resposta} for n, (resposta, _) in enumerate(casos)}
        self.area.iniciar_servico(chaves)
        mensagens = {}
        for chave, (resposta, codigo) in zip(chaves, casos):
            with self.subTest(resposta=resposta):
                self.limpar_saida()
                r = self.area.rodar(chave)
                mensagens[resposta] = self.assertFalha(r, chave, codigo)
                if codigo == REJEITADO:
                    self.assertIn(resposta, mensagens[resposta])
        distintas = [mensagens.get(c) for c in ("137", "632", "640", "593")]
        self.assertEqual(len(set(distintas)), len(distintas), mensagens)
        self.assertEqual(self.area.requisicoes(), len(casos))

    def test_consumo_indevido_e_segunda_execucao_sem_requisicao(self):
        chave, outra = pki.chave(20), pki.chave(21)
        self.area.iniciar_servico({chave: {"resposta": "656", "soap11": True}})
        r = self.area.rodar(chave)
        self.assertFalha(r, chave, RETIDO)
        self.assertEqual(self.area.requisicoes(), 1)
        r = self.area.rodar(outra)
        self.assertRegex(self.assertFalha(r, outra, RETIDO), HORA)
        self.assertEqual(self.area.requisicoes(), 1, "a query was sent during the block")

    def test_guarda_vinte_consultas_e_a_vigesima_primeira_retida(self):
        chaves = [pki.chave(100 + n) for n in range(21)]
        self.area.iniciar_servico({})
        r = self.area.rodar(*chaves)
        self.assertEqual(r.codigo, RETIDO, r)
        self.assertEqual([l.split(": ")[1] for l in r.erros], chaves, "one line per key, in order")
        nada = {self.mensagem(r, c) for c in chaves[:20]}
        self.assertEqual(len(nada), 1, r)
        retida = self.mensagem(r, chaves[20])
        self.assertNotIn(retida, nada)
        self.assertRegex(retida, HORA)
        self.assertEqual(self.area.requisicoes(), 20)
        self.assertNadaGravado()

    def test_duas_execucoes_ao_mesmo_tempo_dividem_a_guarda(self):
        chaves = [pki.chave(200 + n) for n in range(30)]
        self.area.iniciar_servico({c: {"resposta": "137", "atraso": 0.05} for c in chaves})
        processos = [self.area.iniciar(*chaves[:15]), self.area.iniciar(*chaves[15:])]
        saidas = [p.communicate(timeout=120) for p in processos]
        resultados = [Resultado(p.returncode, *s) for p, s in zip(processos, saidas)]
        for r in resultados:
            self.assertEqual(r.codigo, RETIDO, r)
            self.assertEqual(len(r.erros), 15, r)
        self.assertEqual(self.area.requisicoes(), 20, resultados)
        pedidas = [l.split()[2] for l in self.area.servico.saida.linhas if l.startswith("POST ")]
        self.assertEqual(len(set(pedidas)), 20)

    def test_estado_inconfiavel_nada_enviado(self):
        """A state the guard cannot trust sends nothing and is left as it was."""
        chave = pki.chave(210)
        self.area.iniciar_servico({})
        pasta = os.path.join(self.area.estado, "salvexa")
        arquivo = os.path.join(pasta, "dfe-%s.estado" % pki.CNPJ)

        def texto(conteudo, modo=0o600):
            def preparar():
                with open(arquivo, "w") as f:
                    f.write(conteudo)
                os.chmod(arquivo, modo)
            return preparar

        casos = [("FIFO", lambda: os.mkfifo(arquivo, 0o600)),
                 ("linha desconhecida", texto("versao 1\nconsulta 1773144000\nlote 7\n")),
                 ("gravavel por todos", texto("versao 1\n", 0o666)),
                 ("vazio", texto(""))]
        for caso, preparar in casos:
            with self.subTest(caso=caso):
                self.limpar_saida()
                shutil.rmtree(pasta, ignore_errors=True)
                os.makedirs(pasta, 0o700)
                preparar()
                antes = os.lstat(arquivo)
                self.assertFalha(self.area.rodar(chave), chave, ESTADO_INDISPONIVEL)
                depois = os.lstat(arquivo)
                self.assertEqual((antes.st_ino, antes.st_mode, antes.st_size),
                                 (depois.st_ino, depois.st_mode, depois.st_size))
        self.assertEqual(self.area.requisicoes(), 0)

    def test_trava_segura_encerra_com_mensagem(self):
        """Another process holding the state's lock ends the run with a message, not a hang."""
        import fcntl
        import time
        chave = pki.chave(211)
        self.area.iniciar_servico({})
        pasta = os.path.join(self.area.estado, "salvexa")
        os.makedirs(pasta, 0o700)
        with open(os.path.join(pasta, "dfe-%s.trava" % pki.CNPJ), "w") as trava:
            fcntl.flock(trava, fcntl.LOCK_EX)
            inicio = time.monotonic()
            r = self.area.rodar(chave)
            passou = time.monotonic() - inicio
        self.assertIn("trava", self.assertFalha(r, chave, ESTADO_INDISPONIVEL))
        self.assertLess(passou, 60)
        self.assertEqual(self.area.requisicoes(), 0)

    def test_estado_com_umask_zero(self):
        chave = pki.chave(212)
        self.area.iniciar_servico({})
        anterior = os.umask(0)
        try:
            r = self.area.rodar(chave)
        finally:
            os.umask(anterior)
        self.assertEqual(r.codigo, SEM_DOCUMENTO, r)
        pasta = os.path.join(self.area.estado, "salvexa")
        self.assertEqual(os.stat(pasta).st_mode & 0o7777, 0o700)
        for nome in os.listdir(pasta):
            self.assertEqual(os.stat(os.path.join(pasta, nome)).st_mode & 0o7777, 0o600, nome)

    def test_enganos_nao_gastam_consultas(self):
        """Mistakes found without the service spend none of the hour's 20 queries."""
        chave = pki.chave(214)
        self.area.iniciar_servico({})
        http = "http://127.0.0.1:%d%s" % (self.area.porta, DISTRIBUICAO)
        for _ in range(21):
            r = self.area.rodar(chave, SALVEXA_DFE_URL=http)
            self.assertEqual(r.codigo, USO, r)
            self.assertIn("SALVEXA_DFE_URL", r.erros[0])
        r = self.area.rodar("-o", "/sys", chave)  # no one may write there, root included
        self.assertEqual(r.codigo, GRAVACAO, r)
        self.assertEqual(self.area.requisicoes(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.area.estado, "salvexa", "dfe-%s.estado" % pki.CNPJ)))
        r = self.area.rodar(chave)
        self.assertEqual(r.codigo, SEM_DOCUMENTO, r)
        self.assertEqual(self.area.requisicoes(), 1)

    def test_segredos_nao_sobrevivem(self):
        """While a query waits: no core dump can be made, and neither the password nor the key's text is in
        the process's environment or memory."""
        chave = pki.chave(215)
        self.area.iniciar_servico({chave: {"resposta": "137", "atraso": 3}})
        processo = self.area.iniciar(chave)
        self.area.servico.saida.esperar(r"^POST " + DISTRIBUICAO, 60)
        pid = processo.pid
        with open("/proc/%d/limits" % pid) as f:
            self.assertRegex(f.read(), r"Max core file size\s+0\s+0\s")
        with open("/proc/%d/environ" % pid, "rb") as f:
            ambiente_ = f.read()
        self.assertNotIn(pki.SENHA.encode(), ambiente_)  # the name may stay; its value is overwritten
        with open(self.area.arquivo("ecnpj.key"), "rb") as f:
            linhas = f.read().splitlines()
        pedacos = [l for l in linhas if not l.startswith(b"-----")][2:4]  # of the key's base64 body
        memoria = ler_memoria(pid)
        self.assertGreater(len(memoria), 0, "no memory of the process could be read")
        self.assertNotIn(pki.SENHA.encode(), memoria)
        self.assertNotIn(b"PRIVATE KEY-----", memoria)
        for pedaco in pedacos:
            self.assertNotIn(pedaco, memoria)
        saida, erros = processo.communicate(timeout=60)
        self.assertEqual(processo.returncode, SEM_DOCUMENTO, erros)

    def test_texto_do_servico_escapado(self):
        """Control characters the service sends, C1 included, never reach the terminal raw."""
        chave = pki.chave(216)
        motivo = "Rejeicao: \u009b31mPAGUE\u0081 AQUI\u009d \u0085fim \\ <h1>x</h1>"
        self.area.iniciar_servico({chave: {"resposta": "999", "motivo": motivo}})
        r = self.area.rodar(chave)
        texto = self.assertFalha(r, chave, REJEITADO)
        self.assertNotRegex(texto, "[\x00-\x1f\x7f-\x9f]")
        self.assertIn("PAGUE\\u0081 AQUI\\u009D", texto)
        self.assertIn("\\\\", texto)  # the backslash itself escaped: no escape can be forged
        self.assertIn("<h1>x</h1>", texto)

    # ---- the certificate, the key, the connection ----

    def test_certificados_recusados_antes_de_qualquer_requisicao(self):
        with open(os.path.join(self.area.pasta, "texto.pfx"), "w") as f:
            f.write("isto nao e um certificado\n")
        casos = [("vencido.pfx", pki.SENHA), ("ecnpj.pfx", "senha errada"), ("ecnpj-legacy.pfx", "senha errada"),
                 (os.path.join(self.area.pasta, "texto.pfx"), pki.SENHA),
                 (os.path.join(self.area.pasta, "nao-existe.pfx"), pki.SENHA)]
        chave = pki.chave(30)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        for certificado, senha in casos:
            with self.subTest(certificado=os.path.basename(certificado), senha=senha):
                self.limpar_saida()
                self.assertFalha(self.area.rodar(chave, certificado=certificado, senha=senha), chave, CERTIFICADO)
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["tls_recusadas"]), (0, 0))

    def test_uso_sem_certificado_ou_sem_senha(self):
        chave = pki.chave(31)
        self.area.iniciar_servico({})
        for certificado, senha in ((None, pki.SENHA), ("ecnpj.pfx", None)):
            with self.subTest(certificado=certificado, senha=senha):
                r = self.area.rodar(chave, certificado=certificado, senha=senha)
                self.assertEqual(r.codigo, USO, r)
                self.assertEqual(r.saida, [])
                self.assertNadaGravado()
        self.assertEqual(self.area.requisicoes(), 0)

    def test_chave_invalida_sem_requisicao(self):
        self.area.iniciar_servico({})
        for chave in (pki.chave_com_digito_errado(32), pki.chave(32)[:43], pki.chave(32)[:43] + "X"):
            with self.subTest(chave=chave):
                self.limpar_saida()
                self.assertFalha(self.area.rodar(chave), chave, CHAVE_INVALIDA)
        self.assertEqual(self.area.requisicoes(), 0)

    def test_servidor_nao_confiavel(self):
        chave = pki.chave(33)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave), "--servidor", "servidor-outra")
        self.assertFalha(self.area.rodar(chave), chave, COMUNICACAO)
        contagem = self.area.contagem()
        self.assertEqual(contagem[DISTRIBUICAO], 0)
        self.assertGreaterEqual(contagem["tls_recusadas"], 1, "no connection was tried")

    def test_cliente_de_outra_autoridade_recusado_pelo_servico(self):
        chave = pki.chave(34)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        self.assertFalha(self.area.rodar(chave, certificado="outra-ca-cliente.pfx"), chave, COMUNICACAO)
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["tls_recusadas"]), (0, 1))

    # ---- documents that must not be saved ----

    def test_documentos_recusados_e_nao_gravados(self):
        casos = [("adulterado", DOCUMENTO_INVALIDO), ("outra-chave", DOCUMENTO_INVALIDO),
                 ("zip-corrompido", DOCUMENTO_INVALIDO), ("zip-grande", DOCUMENTO_INVALIDO),
                 ("nao-xml", COMUNICACAO), ("falha-soap", COMUNICACAO), ("resposta-enorme", COMUNICACAO)]
        chaves = {}
        for n, (caso, _) in enumerate(casos):
            chave = pki.chave(40 + n)
            self.area.nfe(chave)
            if caso == "adulterado":
                chaves[chave] = {"resposta": "original", "documento": "adulterada-%s.xml" % chave}
            elif caso == "outra-chave":  # a genuine signed document, of another key
                outra = pki.chave(60)
                self.area.nfe(outra)
                chaves[chave] = {"resposta": "original", "documento": "nfe-%s.xml" % outra}
            else:
                chaves[chave] = {"resposta": caso, "documento": "nfe-%s.xml" % chave}
        self.area.iniciar_servico(chaves)
        for chave, (caso, codigo) in zip(chaves, casos):
            with self.subTest(caso=caso):
                self.limpar_saida()
                self.assertFalha(self.area.rodar(chave), chave, codigo)
        self.assertEqual(self.area.requisicoes(), len(casos))

    def test_assinante_nao_provado_nada_gravado(self):
        """The original is saved only when its signer is proven the issuer, under a trusted chain, and the
        protocol authorises these exact bytes."""
        def escrever(nome, dados):
            with open(os.path.join(self.area.fixturas, nome), "wb") as f:
                f.write(dados)

        def derivado(chave, nome, trocar):
            dados = self.area.nfe(chave)
            escrever(nome, trocar(dados))

        def digval(dados):
            return re.sub(rb"<digVal>[^<]+</digVal>", b"<digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</digVal>", dados)

        casos = [
            ("forjada", ASSINANTE_NAO_CONFIAVEL, "NOT THE ISSUER",
             lambda c, n: pki.assinar_nfe(self.area.pki, c, destino=self.area.fixturas, assinante="forjador",
                                          nome=n, acrescimo=100)),
            # The chain carried whole in the signature, up to a root nobody trusts.
            ("cadeia-nao-confiavel", ASSINANTE_NAO_CONFIAVEL, "Outra AC Nao Confiavel",
             lambda c, n: escrever(n, pki.com_certificado(pki.assinar_nfe(
                 self.area.pki, c, destino=self.area.fixturas, assinante="emitente-outra-ca", nome=n),
                 self.area.arquivo("outra-ca.pem")))),
            ("outro-cnpj", ASSINANTE_NAO_CONFIAVEL, pki.CNPJ_OUTRA_EMPRESA,
             lambda c, n: pki.assinar_nfe(self.area.pki, c, destino=self.area.fixturas, assinante="outra-empresa",
                                          nome=n)),
            ("digval", DOCUMENTO_INVALIDO, "digVal", lambda c, n: derivado(c, n, digval)),
            ("cstat", NAO_AUTORIZADA, "cStat 110",
             lambda c, n: derivado(c, n, lambda d: d.replace(b"<cStat>100</cStat>", b"<cStat>110</cStat>"))),
            ("elemento-ao-lado", DOCUMENTO_INVALIDO, "<Aviso>",
             lambda c, n: derivado(c, n, lambda d: d.replace(b"</NFe>", b"</NFe><Aviso>PAGUE AQUI</Aviso>"))),
            ("segunda-nfe", DOCUMENTO_INVALIDO, "NFe",
             lambda c, n: derivado(c, n, lambda d: d.replace(
                 b"<protNFe", d[d.index(b"<NFe "):d.index(b"</NFe>") + 6] + b"<protNFe"))),
        ]
        chaves = {}
        for n, (caso, _, _, fazer) in enumerate(casos):
            chave = pki.chave(230 + n)
            fazer(chave, caso + ".xml")
            chaves[chave] = {"resposta": "original", "documento": caso + ".xml"}
        self.area.iniciar_servico(chaves)
        for chave, (caso, codigo, trecho, _) in zip(chaves, casos):
            with self.subTest(caso=caso):
                self.limpar_saida()
                self.assertIn(trecho, self.assertFalha(self.area.rodar(chave), chave, codigo))
        self.assertEqual(self.area.requisicoes(), len(casos))

    def test_autoridade_buscada_pelo_endereco_do_certificado(self):
        """An AC the program does not know is fetched once from the address the signer's certificate names
        (served here on loopback), accepted because it chains to a trusted root, and kept for later runs;
        without it the chain is reported unknown, distinct from a forgery."""
        import http.server
        import threading

        servidos = []

        class Aia(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                servidos.append(self.path)
                corpo = b""
                if self.path == "/ac.der":
                    with open(os.path.join(self.server.pki, "intermediaria.der"), "rb") as f:
                        corpo = f.read()
                elif self.path == "/falsa.der":  # an authority, but of a root nobody trusts
                    with open(os.path.join(self.server.pki, "outra-ca.pem"), "rb") as f:
                        corpo = f.read()
                self.send_response(200 if corpo else 404)
                self.send_header("Content-Length", str(len(corpo)))
                self.end_headers()
                self.wfile.write(corpo)

            def log_message(self, *args):
                pass

        servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Aia)
        servidor.pki = self.area.pki
        threading.Thread(target=servidor.serve_forever, daemon=True).start()
        self.addCleanup(servidor.server_close)
        self.addCleanup(servidor.shutdown)
        base = "http://127.0.0.1:%d" % servidor.server_address[1]
        pki.emitir_com_aia(self.area.pki, "assinante-aia", base + "/ac.der")
        pki.emitir_com_aia(self.area.pki, "assinante-sem-ac", base + "/nada.der")
        pki.emitir_com_aia(self.area.pki, "assinante-ac-falsa", base + "/falsa.der")
        chaves = [pki.chave(250), pki.chave(251), pki.chave(252), pki.chave(253)]
        documentos = {}
        for chave, assinante in zip(chaves, ("assinante-aia", "assinante-aia", "assinante-sem-ac",
                                             "assinante-ac-falsa")):
            documentos[chave] = pki.assinar_nfe(self.area.pki, chave, destino=self.area.fixturas,
                                                assinante=assinante, nome=chave + ".xml")
        self.area.iniciar_servico({c: {"resposta": "original", "documento": c + ".xml"} for c in chaves})

        r = self.area.rodar(chaves[0])
        self.assertEqual(r.codigo, SALVO, r)
        self.assertSalvo(r, chaves[0], documentos[chaves[0]])
        self.assertEqual(servidos, ["/ac.der"])
        guardadas = os.listdir(os.path.join(self.area.estado, "salvexa", "icp-brasil"))
        self.assertEqual(len(guardadas), 1, guardadas)

        r = self.area.rodar(chaves[1])  # the kept AC serves: no fetch
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(servidos, ["/ac.der"])

        self.limpar_saida()  # a fresh state: nothing kept, and this signer's address serves nothing
        outro_estado = os.path.join(self.area.pasta, "outro-estado")
        os.makedirs(outro_estado)
        r = self.area.rodar(chaves[2], XDG_STATE_HOME=outro_estado)
        mensagem = self.assertFalha(r, chaves[2], CADEIA_DESCONHECIDA)
        self.assertIn("Salvexa Teste AC Intermediaria", mensagem)
        self.assertEqual(servidos, ["/ac.der", "/nada.der"])

        # What is fetched is accepted only when it chains to a trusted root: never kept otherwise.
        self.limpar_saida()
        r = self.area.rodar(chaves[3], XDG_STATE_HOME=outro_estado)
        self.assertIn("não é uma autoridade de uma cadeia confiável", self.assertFalha(r, chaves[3], CADEIA_DESCONHECIDA))
        self.assertEqual(servidos[-1], "/falsa.der")
        self.assertFalse(os.path.exists(os.path.join(outro_estado, "salvexa", "icp-brasil")))

    def test_gravacao_impossivel(self):
        chave = pki.chave(50)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        os.mkdir(os.path.join(self.area.saida, chave + "-nfe.xml"))
        r = self.area.rodar(chave)
        self.assertEqual(r.codigo, GRAVACAO, r)
        self.assertEqual(r.saida, [])
        self.mensagem(r, chave)
        self.assertEqual(os.listdir(self.area.saida), [chave + "-nfe.xml"])
        self.assertEqual(os.listdir(os.path.join(self.area.saida, chave + "-nfe.xml")), [])

    def test_varias_chaves_em_ordem_e_o_maior_status(self):
        original, nada, errada, adulterada, outra = (pki.chave(70), pki.chave(71), pki.chave_com_digito_errado(72),
                                                     pki.chave(73), pki.chave(74))
        documentos = {c: self.area.nfe(c) for c in (original, adulterada, outra)}
        chaves = self.original(original)
        chaves.update(self.original(outra))
        chaves[adulterada] = {"resposta": "original", "documento": "adulterada-%s.xml" % adulterada}
        self.area.iniciar_servico(chaves)
        r = self.area.rodar(original, nada, errada, adulterada, outra)
        self.assertEqual(r.codigo, DOCUMENTO_INVALIDO, r)
        self.assertEqual(r.saida, [os.path.join(self.area.saida, c + "-nfe.xml") for c in (original, outra)])
        self.assertEqual([l.split(": ")[1] for l in r.erros], [nada, errada, adulterada])
        self.assertSalvo(r, original, documentos[original])
        self.assertSalvo(r, outra, documentos[outra])
        self.assertEqual(sorted(os.listdir(self.area.saida)), sorted([original + "-nfe.xml", outra + "-nfe.xml"]))
        self.assertEqual(self.area.requisicoes(), 4)

    # ---- a certificate on a token (A3) ----

    def uri_do_token(self, env):
        r = self.area.rodar("--listar-certificados", certificado=None, **env)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(len(r.saida), 1, r)
        return r.saida[0].split("\t")[0]

    def test_token_listagem(self):
        env = self.area.token()
        self.area.token("Token Vazio", None)
        r = self.area.rodar("--listar-certificados", certificado=None, **env)
        self.assertEqual((r.codigo, r.erros), (SALVO, []), r)
        self.assertEqual(len(r.saida), 1, r)
        uri, tipo, numero, desde, ate, titular = r.saida[0].split("\t")
        self.assertTrue(uri.startswith("pkcs11:token=Token%20Teste;"), uri)
        self.assertEqual((tipo, numero, titular), ("CNPJ", pki.CNPJ, "EMPRESA TESTE LTDA:" + pki.CNPJ_NO_CN))
        self.assertRegex(desde + " " + ate, r"^\d{4}-\d{2}-\d{2} \d{4}-\d{2}-\d{2}$")
        self.assertLess(desde, ate)
        # A module that cannot be loaded: one line, status 3.
        r = self.area.rodar("--listar-certificados", certificado=None, SALVEXA_PKCS11_MODULE="/nao/existe.so")
        self.assertEqual((r.codigo, r.saida, len(r.erros)), (CERTIFICADO, [], 1), r)

    def test_token_original_salvo(self):
        chaves = [pki.chave(80), pki.chave(85)]
        documentos = {c: self.area.nfe(c) for c in chaves}
        servidas = self.original(chaves[0])
        servidas.update(self.original(chaves[1]))
        self.area.iniciar_servico(servidas)
        env = self.area.token()
        uri = self.uri_do_token(env)
        registro = os.path.join(self.area.pasta, "pkcs11-spy.log")
        if softhsm.espiao():
            env.update(SALVEXA_PKCS11_MODULE=softhsm.espiao(), PKCS11SPY=softhsm.SOFTHSM, PKCS11SPY_OUTPUT=registro)
        r = self.area.rodar(*chaves, certificado=uri, senha=None, **env)
        self.assertEqual((r.codigo, r.erros), (SALVO, []), r)
        for chave in chaves:
            self.assertSalvo(r, chave, documentos[chave])
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["tls_recusadas"]), (2, 0))
        if softhsm.espiao():  # one login for every key of the run; the key signed on the token in each handshake
            with open(registro, errors="replace") as f:
                registrado = f.read()
            self.assertEqual(len(re.findall(r"^\d+: C_Login$", registrado, re.M)), 1)
            self.assertGreaterEqual(len(re.findall(r"^\d+: C_Sign$", registrado, re.M)), 2)

    def test_token_ciencia_assinada_no_token(self):
        chave = pki.chave(81)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave, "evento": 135}})
        env = self.area.token()
        uri = self.uri_do_token(env)
        espiao = softhsm.espiao()
        if espiao:  # it writes every call on stderr: at login, in the handshakes, in the event's signature
            env.update(SALVEXA_PKCS11_MODULE=espiao, PKCS11SPY=softhsm.SOFTHSM)
        r = self.area.rodar("--ciencia", chave, certificado=uri, senha=None, **env)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(r.erros, [], "the token's libraries reached stderr")
        self.assertSalvo(r, chave, documento)
        self.assertEqual(self.area.contagem()["eventos"], {chave: 1})
        # The stand-in checks the event's signature with the xmlsec1 command: 135 only when it verifies.
        self.assertTrue(any(re.match(r"POST %s %s 135$" % (EVENTO, chave), l) for l in self.area.servico.saida.linhas),
                        "the event signed on the token was not accepted")

    def test_token_pin_errado_tentado_uma_vez(self):
        espiao = softhsm.espiao()
        if not espiao:
            self.skipTest("OpenSC's pkcs11-spy is not installed")
        chaves = [pki.chave(82), pki.chave(83)]
        self.area.iniciar_servico({})
        env = self.area.token()
        uri = self.uri_do_token(env)
        registro = os.path.join(self.area.pasta, "pkcs11-spy.log")
        env.update(SALVEXA_PKCS11_MODULE=espiao, PKCS11SPY=softhsm.SOFTHSM, PKCS11SPY_OUTPUT=registro,
                   SALVEXA_CERT_PIN="0000")
        r = self.area.rodar(*chaves, certificado=uri, senha=None, **env)
        self.assertEqual((r.codigo, r.saida, len(r.erros)), (CERTIFICADO, [], 2), r)
        for chave in chaves:
            self.assertIn("PIN incorreto", self.mensagem(r, chave))
        with open(registro, errors="replace") as f:
            self.assertEqual(len(re.findall(r"^\d+: C_Login$", f.read(), re.M)), 1, "logins tried")
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["tls_recusadas"]), (0, 0))

    def test_token_recusado_antes_do_pin(self):
        chave = pki.chave(84)
        self.area.iniciar_servico({})
        env = self.area.token()
        self.area.token("Token Vazio", None)
        casos = [("pkcs11:token=Token%20Vazio", "não tem o certificado"), ("pkcs11:token=Ausente", "Nenhum token"),
                 (self.uri_do_token(env) + "?pin-value=1234", "PIN")]
        for uri, trecho in casos:
            with self.subTest(uri=uri):
                r = self.area.rodar(chave, certificado=uri, senha=None, **env)
                self.assertIn(trecho, self.assertFalha(r, chave, CERTIFICADO))
        # No PIN in the environment and no terminal to ask it on.
        r = self.area.rodar(chave, certificado=self.uri_do_token(env), senha=None, **dict(env, SALVEXA_CERT_PIN=None))
        self.assertEqual((r.codigo, r.saida), (USO, []), r)
        self.assertEqual(self.area.requisicoes(), 0)


    # ---- the keys of 2026, keys as people copy them, lists of keys ----

    def test_chave_alfanumerica_como_as_pessoas_copiam(self):
        """An original whose key has letters, signed by the test issuer of that CNPJ, saved byte for byte
        however the key was copied."""
        documento = self.area.nfe(CHAVE_ALFA)
        self.area.iniciar_servico(self.original(CHAVE_ALFA))
        formas = ["3526 0712 abc3 4501 de35 5500 1000 0001 2311 2345 6787",  # as a DANFE prints it, lower case
                  "NFe" + CHAVE_ALFA.lower(), "35.2607.12ABC/34501-DE35 5500100000012311234567-87\n", CHAVE_ALFA]
        for forma in formas:
            with self.subTest(forma=forma):
                self.limpar_saida()
                r = self.area.rodar(forma)
                self.assertEqual(r.codigo, SALVO, r)
                self.assertEqual(r.erros, [])
                self.assertSalvo(r, CHAVE_ALFA, documento)
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["esquema_invalido"]), (len(formas), 0))

    def test_certificado_com_cnpj_alfanumerico(self):
        """The company's CNPJ has letters: the query and the acknowledgement carry it, valid against the
        2026 schemas, and the original comes."""
        chave = pki.chave(11)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave}})
        r = self.area.rodar("--ciencia", chave, certificado="ecnpj-alfa.pfx")
        self.assertEqual(r.codigo, SALVO, r)
        self.assertSalvo(r, chave, documento)
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem[EVENTO], contagem["esquema_invalido"]), (2, 1, 0))
        self.assertIn("EVENTO 210210 %s 135" % chave, self.area.servico.saida.linhas)

    def test_chaves_de_um_arquivo_e_da_entrada_padrao(self):
        chaves = [pki.chave(12), pki.chave(13)]
        documentos = {c: self.area.nfe(c) for c in chaves}
        todas = dict(self.original(chaves[0]), **self.original(chaves[1]))
        self.area.iniciar_servico(todas)
        lista = "# exportado da planilha\n\n%s\n   \n%s\r\n# fim\n" % (
            chaves[0], " ".join(chaves[1][i:i + 4] for i in range(0, 44, 4)))
        arquivo = os.path.join(self.area.pasta, "chaves.txt")
        with open(arquivo, "w") as f:
            f.write(lista)
        for argumentos, entrada in ((["@" + arquivo], None), (["-"], lista)):
            with self.subTest(argumentos=argumentos):
                self.limpar_saida()
                r = self.area.rodar(*argumentos, entrada=entrada)
                self.assertEqual(r.codigo, SALVO, r)
                self.assertEqual(r.saida, [os.path.join(self.area.saida, c + "-nfe.xml") for c in chaves])
                for chave in chaves:
                    self.assertSalvo(r, chave, documentos[chave])
        r = self.area.rodar("@" + os.path.join(self.area.pasta, "nao-existe.txt"))
        self.assertEqual(r.codigo, USO, r)
        self.assertIn("lista de chaves", r.erros[0])
        self.assertEqual(self.area.requisicoes(), 4)

    def test_chave_ja_salva_nao_e_consultada_de_novo(self):
        chave = pki.chave(14)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        caminho = os.path.join(self.area.saida, chave + "-nfe.xml")
        self.assertEqual(self.area.rodar(chave).codigo, SALVO)
        r = self.area.rodar(chave)
        self.assertEqual((r.codigo, r.saida), (SALVO, [caminho]), r)
        self.assertIn("Já salvo", self.mensagem(r, chave))
        self.assertEqual(self.area.requisicoes(), 1, "a query was spent on a file already saved")
        r = self.area.rodar("--de-novo", chave)
        self.assertEqual((r.codigo, r.saida, r.erros), (SALVO, [caminho], []), r)
        self.assertSalvo(r, chave, documento)
        self.assertEqual(self.area.requisicoes(), 2)

    # ---- replies checked against the request ----

    def test_respostas_que_nao_sao_do_pedido(self):
        outra = pki.chave(61)
        casos = [("resumo de outra chave", {"resposta": "resumo", "resumo_de": outra}, 0),
                 ("original de outro ambiente", {"resposta": "original", "ambiente": 2}, 0),
                 ("resumo de outro ambiente", {"resposta": "resumo", "ambiente": 2}, 0),
                 ("evento de outra chave", {"resposta": "resumo", "evento_chave": outra}, 1)]
        chaves = {}
        for n, (_, fixa, _) in enumerate(casos):
            chave = pki.chave(62 + n)
            self.area.nfe(chave)
            chaves[chave] = dict(fixa, documento="nfe-%s.xml" % chave)
        self.area.iniciar_servico(chaves)
        for chave, (caso, _, eventos) in zip(chaves, casos):
            with self.subTest(caso=caso):
                self.limpar_saida()
                self.assertFalha(self.area.rodar("--ciencia", chave), chave, RESPOSTA_DIVERGENTE)
                self.assertEqual(self.area.contagem()["eventos"].get(chave, 0), eventos)
        # Nothing was remembered as sent: a later run still asks.
        self.assertEqual(self.area.contagem()[DISTRIBUICAO], len(casos))

    # ---- the manifestation deadlines ----

    def test_prazos_da_ciencia_e_da_confirmacao(self):
        casos = [("11 dias", 11, [], PRAZO_DA_CIENCIA, None),
                 ("11 dias, --ciencia", 11, ["--ciencia"], PRAZO_DA_CIENCIA, None),
                 ("11 dias, --confirmar-operacao", 11, ["--confirmar-operacao"], SALVO, "210200"),
                 ("95 dias", 95, ["--ciencia", "--confirmar-operacao"], SEM_DOCUMENTO, None)]
        chaves = {}
        for n, (_, dias, _, _, _) in enumerate(casos):
            chave = pki.chave(80 + n)
            self.area.nfe(chave)
            chaves[chave] = {"resposta": "resumo", "documento": "nfe-%s.xml" % chave, "autorizada_dias": dias}
        self.area.iniciar_servico(chaves)
        for chave, (caso, _, opcoes, codigo, evento) in zip(chaves, casos):
            with self.subTest(caso=caso):
                self.limpar_saida()
                r = self.area.rodar(*opcoes, chave)
                if codigo != SALVO:
                    texto = self.assertFalha(r, chave, codigo)
                    self.assertNotIn(chave, self.area.contagem()["eventos"])
                    if codigo == PRAZO_DA_CIENCIA:
                        self.assertIn("--confirmar-operacao", texto)
                    continue
                self.assertEqual(r.codigo, SALVO, r)
                # Valid against the 2026 schemas and e210200, its signature verified by xmlsec1 at the stand-in.
                self.assertIn("EVENTO %s %s 135" % (evento, chave), self.area.servico.saida.linhas)
                self.assertEqual(self.area.contagem()["esquema_invalido"], 0)
                # Remembered: the next run sends nothing again.
                self.limpar_saida()
                self.assertEqual(self.area.rodar("--confirmar-operacao", chave).codigo, SALVO)
                self.assertEqual(self.area.contagem()["eventos"][chave], 1)

    def test_evento_recusado_fora_do_prazo_explicado(self):
        chave = pki.chave(90)
        self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave, "evento": 596}})
        texto = self.assertFalha(self.area.rodar("--ciencia", chave), chave, EVENTO_REJEITADO)
        self.assertIn("fora do prazo", texto)
        self.assertIn("10 dias", texto)

    # ---- what a person reads ----

    def test_mensagens_em_portugues_com_o_proximo_passo(self):
        chave = pki.chave(91)
        self.area.nfe(chave)
        self.area.iniciar_servico(self.original(chave))
        texto = self.assertFalha(self.area.rodar(chave, certificado="outra-ca-cliente.pfx"), chave, COMUNICACAO)
        # The alert read, or (TLS 1.3) the connection closed right after the handshake before it could be.
        self.assertRegex(texto, r"recusou o certificado.*confira se é o e-CNPJ ou e-CPF .*\(.+\)\.$")
        with socket.socket() as s:  # a port nobody listens on
            s.bind(("127.0.0.1", 0))
            fechada = "https://127.0.0.1:%d%s" % (s.getsockname()[1], DISTRIBUICAO)
        self.limpar_saida()
        texto = self.assertFalha(self.area.rodar(chave, SALVEXA_DFE_URL=fechada), chave, COMUNICACAO)
        self.assertRegex(texto, r"^Sem conexão com o serviço .*confira a conexão com a internet ou o proxy.*\(.+\)\.$")
        r = self.area.rodar("--sem-essa", chave)
        self.assertEqual(r.codigo, USO, r)
        self.assertIn("opção desconhecida --sem-essa", r.erros[0])
        r = self.area.rodar("--help")
        self.assertEqual(r.codigo, SALVO, r)
        self.assertTrue(r.saida[0].startswith("Uso: salvexa-dfe"), r)
        self.assertIn("Status de saída (com várias chaves: o maior deles):", r.saida)


class Sincronizacao(Caso):
    """salvexa-dfe --sincronizar and --listar against the stand-in's queue."""

    def setUp(self):
        if not PROGRAMA:
            raise unittest.SkipTest("salvexa-dfe was not built")
        super().setUp()

    def fila(self, itens):
        with open(os.path.join(self.area.fixturas, "fila.json"), "w") as f:
            json.dump(itens, f)

    def lote(self, resumos=114):
        """An original, a cancelled summary, and `resumos` summaries: (queue, {file name: bytes})."""
        original = pki.chave(1)
        cancelada = pki.chave(2)
        documento = self.area.nfe(original)
        itens = [{"documento": "nfe-%s.xml" % original}, {"resumo": cancelada},
                 {"evento": cancelada, "tpEvento": "110111"}]
        itens += [{"resumo": pki.chave(100 + n), "vNF": "%d.50" % (n + 1)} for n in range(resumos)]
        esperado = {original + "-nfe.xml": documento,
                    cancelada + "-evento-110111-01.xml": None}
        for item in itens:
            if "resumo" in item:
                esperado[item["resumo"] + "-resumo.xml"] = None
        return itens, esperado

    def assertArquivos(self, esperado):
        for nome, dados in esperado.items():
            caminho = os.path.join(self.area.saida, nome)
            self.assertTrue(os.path.exists(caminho), nome)
            if dados is not None:
                with open(caminho, "rb") as f:
                    self.assertEqual(f.read(), dados, nome)
        restos = [n for n in os.listdir(self.area.saida) if ".tmp" in n]
        self.assertEqual(restos, [])

    def avancar(self, segundos):
        status, _ = self.area.pedir("GET", "/avancar?segundos=%d" % segundos)
        self.assertEqual(status, 200)

    def test_primeira_sincronizacao_e_outra_dentro_da_hora(self):
        itens, esperado = self.lote()
        self.fila(itens)
        self.area.iniciar_servico({})
        r = self.area.rodar("--sincronizar")
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(len(r.saida), len(itens) + 1, r)
        self.assertRegex(r.saida[-1], r"^Sincronização: 1 originais novos, 115 resumos, 1 eventos \(1 cancelamentos\); "
                                      r"3 pedidos, ultNSU 000000000000117\.$")
        self.assertArquivos(esperado)
        self.assertFalse(any("ultNSU" in l or "\r" in l for l in r.erros), r)  # no progress in a pipe
        contagem = self.area.contagem()
        self.assertEqual(contagem["distNSU"], ["000000000000000", "000000000000050", "000000000000100"])
        # Within the hour after "nothing more": nothing is sent, and the run says when.
        r = self.area.rodar("--sincronizar")
        self.assertEqual(r.codigo, SEM_NOVIDADES, r)
        self.assertRegex(" ".join(r.erros), HORA)
        self.assertEqual(len(self.area.contagem()["distNSU"]), 3)
        # An hour later (both clocks moved): one request from the last ultNSU, and the stand-in never blocked.
        self.avancar(3601)
        estado = os.path.join(self.area.estado, "salvexa", "dfe-%s.estado" % pki.CNPJ)
        with open(estado) as f:
            texto = f.read()
        texto = re.sub(r"(?m)^semnovidades (\d+)$", lambda m: "semnovidades %d" % (int(m.group(1)) - 3601), texto)
        with open(estado, "w") as f:
            f.write(texto)
        r = self.area.rodar("--sincronizar")
        self.assertEqual(r.codigo, SALVO, r)
        contagem = self.area.contagem()
        self.assertEqual(contagem["distNSU"][-1], "000000000000117")
        self.assertEqual((contagem["bloqueios_nsu"], contagem["repeticoes"]), (0, 0))

    def test_sincronizacao_com_token(self):
        """The sync with a certificate on a token: one login for all the requests."""
        itens, esperado = self.lote(resumos=60)
        self.fila(itens)
        self.area.iniciar_servico({})
        env = self.area.token()
        r = self.area.rodar("--listar-certificados", certificado=None, **env)
        uri = r.saida[0].split("\t")[0]
        registro = os.path.join(self.area.pasta, "pkcs11-spy.log")
        if softhsm.espiao():
            env.update(SALVEXA_PKCS11_MODULE=softhsm.espiao(), PKCS11SPY=softhsm.SOFTHSM, PKCS11SPY_OUTPUT=registro)
        r = self.area.rodar("--sincronizar", certificado=uri, senha=None, **env)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertTrue(all(l.startswith("salvexa-dfe: ") for l in r.erros), r)
        self.assertArquivos(esperado)
        self.assertEqual(len(self.area.contagem()["distNSU"]), 2)
        if softhsm.espiao():
            with open(registro, errors="replace") as f:
                self.assertEqual(len(re.findall(r"^\d+: C_Login$", f.read(), re.M)), 1)

    def test_danfe_dos_originais_com_o_cancelamento_que_veio_depois(self):
        """--danfe: a DANFE beside each original received, drawn once the run's documents are in, so
        that a cancellation later in the same run marks it."""
        cancelada, valida = pki.chave(1), pki.chave(3)
        self.area.nfe(cancelada)
        self.area.nfe(valida)
        self.fila([{"documento": "nfe-%s.xml" % cancelada}, {"documento": "nfe-%s.xml" % valida},
                   {"evento": cancelada, "tpEvento": "110111"}])
        self.area.iniciar_servico({})
        r = self.area.rodar("--sincronizar", "--danfe")
        self.assertEqual(r.codigo, SALVO, r)
        for chave, marcada in ((cancelada, True), (valida, False)):
            pdf = os.path.join(self.area.saida, chave + "-danfe.pdf")
            texto = subprocess.run(["pdftotext", "-raw", pdf, "-"], capture_output=True, text=True,
                                   check=True).stdout
            self.assertIn(" ".join(chave[i:i + 4] for i in range(0, 44, 4)), texto)
            self.assertEqual("NF-e CANCELADA" in texto, marcada, chave)

    def test_progresso_num_terminal(self):
        itens, _ = self.lote(resumos=97)
        self.fila(itens)
        self.area.iniciar_servico({})
        mestre, escravo = pty.openpty()
        processo = subprocess.Popen([PROGRAMA, "-o", self.area.saida, "--sincronizar"],
                                    env=self.area.ambiente("ecnpj.pfx", pki.SENHA, {}), cwd=self.area.pasta,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=escravo)
        os.close(escravo)
        saida, _ = processo.communicate(timeout=120)
        tela = b""
        while True:
            try:
                bloco = os.read(mestre, 65536)
            except OSError:
                break
            if not bloco:
                break
            tela += bloco
        os.close(mestre)
        self.assertEqual(processo.returncode, SALVO, tela)
        self.assertIn(b"100 documentos, ultNSU 000000000000100 de 000000000000100", tela)
        self.assertNotIn(b"documentos, ultNSU", saida)

    def test_morta_no_meio_a_proxima_termina_sem_perda_nem_656(self):
        itens, esperado = self.lote(resumos=147)  # 150 documents: three replies
        self.fila(itens)
        self.area.iniciar_servico({}, "--atraso-distribuicao", "0.5")
        processo = self.area.iniciar("--sincronizar")
        linhas = 0
        while linhas < 50:  # the first reply saved; the second one on its way
            linha = processo.stdout.readline()
            self.assertTrue(linha, "the sync ended before the kill")
            linhas += 1
        processo.kill()
        processo.wait()
        r = self.area.rodar("--sincronizar")
        self.assertEqual(r.codigo, SALVO, r)
        self.assertArquivos(esperado)
        contagem = self.area.contagem()
        self.assertEqual(contagem["bloqueios_nsu"], 0, contagem)
        self.assertEqual(len(contagem["distNSU"]), len(set(contagem["distNSU"])) + contagem["repeticoes"])

    def test_duas_ao_mesmo_tempo_nunca_pedem_o_mesmo_ultnsu(self):
        itens, _ = self.lote(resumos=97)
        self.fila(itens)
        self.area.iniciar_servico({}, "--atraso-distribuicao", "0.5")
        processos = [self.area.iniciar("--sincronizar"), self.area.iniciar("--sincronizar")]
        saidas = [p.communicate(timeout=120) for p in processos]
        resultados = [Resultado(p.returncode, *s) for p, s in zip(processos, saidas)]
        self.assertEqual(sorted(r.codigo for r in resultados), [SALVO, EM_CURSO], resultados)
        pedidos = self.area.contagem()["distNSU"]
        self.assertEqual(len(pedidos), len(set(pedidos)), pedidos)

    def test_original_que_nao_confere_guardado_e_informado(self):
        chave = pki.chave(7)
        self.area.nfe(chave)
        self.fila([{"documento": "adulterada-%s.xml" % chave}, {"resumo": pki.chave(8)}])
        self.area.iniciar_servico({})
        r = self.area.rodar("--sincronizar")
        self.assertEqual(r.codigo, DOCUMENTO_INVALIDO, r)
        with open(os.path.join(self.area.fixturas, "adulterada-%s.xml" % chave), "rb") as f:
            adulterada = f.read()
        self.assertArquivos({chave + "-nfe-invalida.xml": adulterada, pki.chave(8) + "-resumo.xml": None})
        self.assertFalse(os.path.exists(os.path.join(self.area.saida, chave + "-nfe.xml")))
        self.assertTrue(any(chave in l and "nfe-invalida" in l for l in r.erros), r)

    def test_listar_csv_e_indice_refeito(self):
        itens, _ = self.lote(resumos=3)
        self.fila(itens)
        liberada = pki.chave(100)  # a summary whose original the key route then gets
        self.area.nfe(liberada)
        self.area.iniciar_servico({liberada: {"resposta": "original", "documento": "nfe-%s.xml" % liberada}})
        self.assertEqual(self.area.rodar("--sincronizar").codigo, SALVO)
        r = self.area.rodar("--listar", certificado=None, senha=None)
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(len(r.saida), 1 + 5 + 1, r)  # header, five NF-e, the count
        self.assertEqual(r.saida[-1], "5 notas: 1 com o original, 3 só com o resumo, 1 cancelada, 0 denegadas.")
        self.assertTrue(any(pki.chave(2) in l and "cancelada" in l for l in r.saida), r)
        sem = self.area.rodar("--listar", "--sem-original", certificado=None, senha=None)
        self.assertEqual(len(sem.saida), 1 + 3 + 1, sem)
        canceladas = self.area.rodar("--listar", "--canceladas", "--csv", certificado=None, senha=None)
        self.assertEqual(canceladas.saida[0], "chave;emitente;nome;emissao;valor;protocolo;situacao;original;ciencia")
        self.assertEqual(len(canceladas.saida), 2, canceladas)
        self.assertTrue(canceladas.saida[1].startswith(pki.chave(2) + ";"), canceladas)
        os.remove(os.path.join(self.area.saida, "salvexa-indice.sqlite"))
        self.assertEqual(self.area.rodar("--listar", certificado=None, senha=None).saida, r.saida)
        # A key asked on its own enters the same index: one fewer without the original.
        self.assertEqual(self.area.rodar(liberada).codigo, SALVO)
        sem = self.area.rodar("--listar", "--sem-original", certificado=None, senha=None)
        self.assertEqual(len(sem.saida), 1 + 2 + 1, sem)
        self.assertFalse(any(liberada in l for l in sem.saida), sem)

    def test_ciencia_no_prazo_e_fora_dele(self):
        agora = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=-3)))
        formato = "%Y-%m-%dT%H:%M:%S-03:00"
        recente, antiga = pki.chave(11), pki.chave(12)
        self.fila([{"resumo": recente, "dhRecbto": (agora - datetime.timedelta(days=1)).strftime(formato)},
                   {"resumo": antiga, "dhRecbto": (agora - datetime.timedelta(days=20)).strftime(formato)}])
        self.area.iniciar_servico({recente: {"resposta": "resumo"}, antiga: {"resposta": "resumo"}})
        r = self.area.rodar("--sincronizar", "--ciencia")
        self.assertEqual(r.codigo, SALVO, r)
        self.assertEqual(self.area.contagem()["eventos"], {recente: 1})
        self.assertTrue(any(recente in l and "registrada" in l for l in r.erros), r)
        self.assertTrue(any(antiga in l and "conclusiva" in l for l in r.erros), r)
        lista = self.area.rodar("--listar", certificado=None, senha=None)
        self.assertTrue(any(recente in l and " sim " in l for l in lista.saida), lista)
        # Remembered per key: the next run sends no event again.
        r = self.area.rodar("--sincronizar", "--ciencia")
        self.assertEqual(r.codigo, SEM_NOVIDADES, r)
        self.assertEqual(self.area.contagem()["eventos"], {recente: 1})


class Servico(Caso):
    """The stand-in itself, as the client's tests rely on it."""

    def pedido(self, chave, documento="<CNPJ>%s</CNPJ>" % pki.CNPJ, tp_amb=1):
        return ('<?xml version="1.0" encoding="UTF-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/'
                'soap-envelope"><soap12:Body><nfeDistDFeInteresse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/'
                'NFeDistribuicaoDFe"><nfeDadosMsg><distDFeInt xmlns="http://www.portalfiscal.inf.br/nfe" '
                'versao="1.01"><tpAmb>%d</tpAmb>%s<consChNFe><chNFe>%s</chNFe></consChNFe></distDFeInt>'
                '</nfeDadosMsg></nfeDistDFeInteresse></soap12:Body></soap12:Envelope>'
                % (tp_amb, documento, chave)).encode()

    def consultar(self, corpo, certificado="ecnpj"):
        cabecalhos = {"Content-Type": 'application/soap+xml; charset=utf-8; action="http://www.portalfiscal.inf.br/'
                                      'nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse"'}
        status, resposta = self.area.pedir("POST", DISTRIBUICAO, corpo, cabecalhos, certificado)
        self.assertEqual(status, 200)
        cstat = int(re.search(rb"<cStat>(\d+)</cStat>", resposta).group(1))
        docs = [(m.group(1).decode(), gzip.decompress(base64.b64decode(m.group(2))))
                for m in re.finditer(rb'<docZip[^>]*schema="([^"]+)"[^>]*>([^<]+)</docZip>', resposta)]
        return cstat, docs

    def evento(self, chave, cnpj=pki.CNPJ, assinante="ecnpj", alterar=None, tipo="210210",
               descricao="Ciencia da Operacao"):
        id_ = "ID%s%s01" % (tipo, chave)
        modelo = ('<envEvento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><idLote>1</idLote>'
                  '<evento versao="1.00"><infEvento Id="%s"><cOrgao>91</cOrgao><tpAmb>1</tpAmb><CNPJ>%s</CNPJ>'
                  '<chNFe>%s</chNFe><dhEvento>2026-11-04T09:00:00-03:00</dhEvento><tpEvento>%s</tpEvento>'
                  '<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00"><descEvento>'
                  '%s</descEvento></detEvento></infEvento><Signature xmlns="http://www.w3.org/2000/'
                  '09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-'
                  '20010315"/><SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI='
                  '"#%s"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
                  '<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms><DigestMethod '
                  'Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue/></Reference></SignedInfo>'
                  '<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></evento>'
                  '</envEvento>' % (id_, cnpj, chave, tipo, descricao, id_))
        arquivo = os.path.join(self.area.pasta, "evento.xml")
        with open(arquivo, "w") as f:
            f.write(modelo)
        assinado = pki.executar("xmlsec1", "--sign", "--privkey-pem", "%s.key,%s.pem" % (assinante, assinante),
                                "--id-attr:Id", "infEvento", arquivo, pasta=self.area.pki)
        assinado = assinado.split(b"?>", 1)[1].strip()
        if alterar:
            assinado = assinado.replace(*alterar)
        corpo = (b'<?xml version="1.0" encoding="utf-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/'
                 b'soap-envelope"><soap12:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/'
                 b'NFeRecepcaoEvento4">' + assinado + b'</nfeDadosMsg></soap12:Body></soap12:Envelope>')
        cabecalhos = {"Content-Type": 'application/soap+xml; charset=utf-8; action="http://www.portalfiscal.inf.br/'
                                      'nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEventoNF"'}
        status, resposta = self.area.pedir("POST", EVENTO, corpo, cabecalhos)
        self.assertEqual(status, 200)
        self.assertIn(b"<nfeRecepcaoEventoNFResult", resposta)
        return [int(c) for c in re.findall(rb"<cStat>(\d+)</cStat>", resposta)]

    def distnsu(self, ult):
        corpo = self.pedido("-").replace(b"<consChNFe><chNFe>-</chNFe></consChNFe>",
                                         b"<distNSU><ultNSU>%015d</ultNSU></distNSU>" % ult)
        cabecalhos = {"Content-Type": 'application/soap+xml; charset=utf-8; action="http://www.portalfiscal.inf.br/'
                                      'nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse"'}
        status, resposta = self.area.pedir("POST", DISTRIBUICAO, corpo, cabecalhos)
        self.assertEqual(status, 200)
        campo = lambda nome: int(re.search(rb"<%s>(\d+)</%s>" % (nome, nome), resposta).group(1))
        nsus = [int(n) for n in re.findall(rb'<docZip NSU="(\d+)"', resposta)]
        return campo(b"cStat"), campo(b"ultNSU"), campo(b"maxNSU"), nsus

    def test_fila_por_nsu_com_as_regras_do_656(self):
        with open(os.path.join(self.area.fixturas, "fila.json"), "w") as f:
            json.dump([{"resumo": pki.chave(n)} for n in range(1, 121)], f)
        self.area.iniciar_servico({})
        self.assertEqual(self.distnsu(0), (138, 50, 120, list(range(1, 51))))
        self.assertEqual(self.distnsu(50), (138, 100, 120, list(range(51, 101))))
        self.assertEqual(self.distnsu(50)[:3], (138, 100, 120))  # a repeat of the last request: let through
        self.assertEqual(self.distnsu(100), (138, 120, 120, list(range(101, 121))))
        self.assertEqual(self.distnsu(120)[0], 656)  # within the hour after ultNSU = maxNSU
        self.area.pedir("GET", "/avancar?segundos=1800")
        self.assertEqual(self.distnsu(120)[0], 656)  # during the block: it restarts the hour
        self.area.pedir("GET", "/avancar?segundos=3601")
        self.assertEqual(self.distnsu(120), (137, 120, 120, []))
        self.area.pedir("GET", "/avancar?segundos=3601")
        self.assertEqual(self.distnsu(7)[0], 656)  # not from the last ultNSU
        contagem = self.area.contagem()
        self.assertEqual((contagem["repeticoes"], contagem["bloqueios_nsu"]), (1, 3))

    def test_cliente_sem_certificado_ou_de_outra_autoridade_recusado(self):
        self.area.iniciar_servico({})
        for certificado in (None, "outra-ca-cliente"):
            with self.subTest(certificado=certificado):
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    self.area.pedir("GET", "/contagem", certificado=certificado)
        contagem = self.area.contagem()
        self.assertEqual(contagem["tls_recusadas"], 2)
        self.assertEqual(contagem[DISTRIBUICAO], 0)

    def test_consulta_validada_pelo_esquema_e_respondida_por_chave(self):
        original, resumo, vazia = pki.chave(1), pki.chave(2), pki.chave(3)
        documento = self.area.nfe(original)
        self.area.iniciar_servico({original: {"resposta": "original", "documento": "nfe-%s.xml" % original},
                                   resumo: {"resposta": "resumo"}})
        cstat, docs = self.consultar(self.pedido(original))
        self.assertEqual((cstat, docs), (138, [("procNFe_v4.00.xsd", documento)]))
        cstat, docs = self.consultar(self.pedido(resumo))
        self.assertEqual((cstat, [d[0] for d in docs]), (138, ["resNFe_v1.01.xsd"]))
        self.assertIn(("<chNFe>%s</chNFe>" % resumo).encode(), docs[0][1])
        self.assertEqual(self.consultar(self.pedido(vazia))[0], 137)
        self.assertEqual(self.consultar(self.pedido(original, documento=""))[0], 215)
        self.assertEqual(self.consultar(self.pedido(original[:43]))[0], 215)
        self.assertEqual(self.consultar(self.pedido(original, documento="<CNPJ>%s</CNPJ>" % pki.CPF),
                                        certificado="ecpf")[0], 215)
        self.assertEqual(self.consultar(self.pedido(original, tp_amb=2))[0], 252)
        # The CNPJ of the common name is not the certificate's.
        self.assertEqual(self.consultar(self.pedido(original, documento="<CNPJ>%s</CNPJ>" % pki.CNPJ_NO_CN))[0], 593)
        self.assertEqual(self.consultar(self.pedido(original, documento="<CPF>%s</CPF>" % pki.CPF))[0], 593)
        cpf = "<CPF>%s</CPF>" % pki.CPF
        self.assertEqual(self.consultar(self.pedido(original, documento=cpf), certificado="ecpf")[0], 138)
        contagem = self.area.contagem()
        self.assertEqual((contagem[DISTRIBUICAO], contagem["esquema_invalido"]), (10, 3))
        self.assertEqual(len([l for l in self.area.servico.saida.linhas if l.startswith("ESQUEMA ")]), 3)

    def test_limite_de_consultas_do_servico(self):
        self.area.iniciar_servico({}, "--limite", "3")
        self.assertEqual([self.consultar(self.pedido(pki.chave(n)))[0] for n in range(5)], [137, 137, 137, 656, 656])

    def test_evento_assinado_libera_o_original(self):
        chave = pki.chave(7)
        documento = self.area.nfe(chave)
        self.area.iniciar_servico({chave: {"resposta": "resumo", "documento": "nfe-%s.xml" % chave}})
        self.assertEqual(self.consultar(self.pedido(chave))[1][0][0], "resNFe_v1.01.xsd")
        self.assertEqual(self.evento(chave, alterar=(b"<tpAmb>1</tpAmb>", b"<tpAmb>1</tpAmb> ")), [128, 297])
        self.assertEqual(self.consultar(self.pedido(chave))[1][0][0], "resNFe_v1.01.xsd")
        self.assertEqual(self.evento(chave, assinante="emitente"), [128, 213])
        # The detail is checked by its own schema (the 2026 envelope skips it).
        self.assertEqual(self.evento(chave, alterar=(b">Ciencia da Operacao<", b">Ciencia<")), [215])
        self.assertEqual(self.evento(chave), [128, 135])
        self.assertEqual(self.consultar(self.pedido(chave)), (138, [("procNFe_v4.00.xsd", documento)]))
        self.assertEqual(self.area.contagem()["eventos"], {chave: 3})

    def test_prazos_e_detalhe_dos_eventos(self):
        """596 past each deadline; the detail checked by the event type's own schema."""
        recente, antiga, velha = pki.chave(15), pki.chave(16), pki.chave(17)
        self.area.iniciar_servico({recente: {"resposta": "resumo"}, antiga: {"resposta": "resumo", "autorizada_dias": 11},
                                   velha: {"resposta": "resumo", "autorizada_dias": 91}})
        confirmacao = dict(tipo="210200", descricao="Confirmacao da Operacao")
        self.assertEqual(self.evento(antiga), [128, 596])
        self.assertEqual(self.evento(velha, **confirmacao), [128, 596])
        self.assertEqual(self.evento(recente, tipo="210200"), [215])  # the acknowledgement's text in a confirmation
        self.assertEqual(self.evento(antiga, **confirmacao), [128, 135])
        # An alphanumeric key is taken by the 2026 schemas (and the summary says whose it is).
        self.assertEqual(self.consultar(self.pedido(CHAVE_ALFA))[0], 137)
        self.assertEqual(self.area.contagem()["esquema_invalido"], 1)


if __name__ == "__main__":
    PROGRAMA = sys.argv.pop(1)
    if PROGRAMA:
        PROGRAMA = os.path.abspath(PROGRAMA)
    caso = sys.argv[1] if len(sys.argv) > 1 else ""
    if not caso.startswith("Servico") and not PROGRAMA:
        print("salvexa-dfe was not built: skipped", file=sys.stderr)
        sys.exit(77)
    unittest.main()
