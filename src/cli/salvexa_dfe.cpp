// salvexa-dfe: the original, signed XML of NF-e by access key from the
// national distribution service, with the company's certificate: an A1 file
// or an A3 on a token or smart card.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/Certificado.h"
#include "dfe/Configuracao.h"
#include "dfe/Consulta.h"
#include "dfe/Desfecho.h"
#include "danfe/Danfe.h"
#include "dfe/ErroPadrao.h"
#include "dfe/Guarda.h"
#include "dfe/Segredos.h"
#include "dfe/Sincronizacao.h"
#include "dfe/Token.h"
#include "dfe/Transporte.h"
#include "index/Indice.h"
#include "util/TextoSeguro.h"
#include "util/Win1252.h"

namespace {

constexpr std::string_view kAjuda = R"(Usage: salvexa-dfe [options] KEY...
       salvexa-dfe --sincronizar [--ciencia] [options]
       salvexa-dfe --listar [--sem-original | --canceladas] [--csv] [-o DIR]
       salvexa-dfe --listar-certificados

Gets the original, signed XML of each NF-e whose 44-digit access key is given
from the national environment's distribution service (NFeDistribuicaoDFe),
with the company's ICP-Brasil certificate, and saves it as
"<access key>-nfe.xml", byte for byte as the service sent it, once it is
proven to be the issuer's authorised original:
  - it is an nfeProc holding one NFe and its protocol (protNFe) and nothing
    else beside them, of the key asked for;
  - the signature's digest and value verify with the certificate it carries;
  - that certificate is the issuer's: its CNPJ base (or an e-CPF's CPF) is
    the one the access key names;
  - it chains to an ICP-Brasil root (the roots and ACs shipped with the
    program) or to a root of SALVEXA_CA, checked at the protocol's time of
    receipt (dhRecbto), so old documents of since-expired certificates stay
    valid; an AC the program lacks is fetched once from the address the
    certificate names (plain http, 64 KiB, 10 s), accepted only when it chains
    to those roots, and kept in the state directory;
  - the protocol's digVal equals the signed DigestValue, and its cStat says
    authorised (100, 150 or 120).
Revocation lists are not consulted.

The certificate is an A1 file (PKCS#12, .pfx or .p12) or an A3 on a token or
smart card, named by a PKCS#11 URI (pkcs11:token=...;object=..., as
--listar-certificados shows it): its key never leaves the token, and its PIN
is asked once per run and never tried twice.

The certificate's CNPJ (or an e-CPF's CPF) is the one that asks; the service
gives the XML to the parties of the invoice (recipient, carrier, those
authorised in it). Until the recipient registers the acknowledgement of the
operation ("Ciencia da Operacao", event 210210), the service gives only a
summary; --ciencia is the consent to register it in the company's name when
that happens, after which the XML is asked for again.

Keys are queried one after the other. Standard output gets one line per saved
file (its path), standard error one line per key that failed,
"salvexa-dfe: KEY: reason", in the order the keys were given. Text from the
service or a certificate is escaped there: control characters (C0, DEL and
C1) as \xHH or \u00HH, a backslash as \\.

Usage guard: the service blocks a CNPJ for an hour after more than 20 queries
in an hour, and each request during the block restarts it. So at most 20
queries are sent in any 60 minutes per CNPJ/CPF, and none until an hour after
the last request once the service has answered "consumo indevido" (656); a
query held back is not sent and says when queries may resume. The count is
kept in $XDG_STATE_HOME/salvexa/ (default ~/.local/state/salvexa/, the home
taken from the user database when HOME is unset) and shared by runs at the
same time. A state that cannot be read, parsed or trusted (not a regular file,
another user's, writable by others, a line it does not understand) or whose
lock another run holds for over 10 seconds sends nothing (status 13).

--sincronizar gets every document addressed to the company, in the
distribution's order (NSU): originals, summaries of invoices not yet
acknowledged, and events (cancellations among them), up to 50 per request,
from where the last sync of the CNPJ/CPF stopped, until the service has no
more; then no request for an hour (the service blocks a CNPJ that asks
sooner). Each document is saved byte for byte in DIR and flushed to disk
before the sequence moves past it, so a run killed at any moment loses
nothing: the next one repeats the last request. Names:
  <key>-nfe.xml                           the original (checked as for a key)
  <key>-nfe-invalida.xml                  an original that failed its check
  <key>-resumo.xml                        the summary of an NF-e
  <key>-evento-<tpEvento>-<nn>.xml        an event (110111: cancellation)
  <key>-resumo-evento-<tpEvento>-<nn>.xml the summary of an event
  nsu-<NSU>-desconhecido.xml              a document of any other kind
Standard output gets the path of each saved document and a last line with the
counts; on a terminal, standard error shows the progress. With --ciencia, the
acknowledgement is registered for every summary still within its 10 days
(one consent for the run; the originals come in a later sync); summaries past
that are listed as needing a conclusive manifestation, and nothing is sent.

--listar prints the index of DIR (salvexa-indice.sqlite, rebuilt from the
files when missing or damaged): one line per NF-e with its issuer, date,
value, situation (only the summary, original, cancelled, denied) and whether
the acknowledgement was sent. No certificate is needed.

Options:
  -o, --output-dir DIR  save the XML files in DIR (default: the current directory)
      --sincronizar     get every document addressed to the company (see above)
      --listar          print the index of DIR
      --sem-original    with --listar: only the NF-e still without the original
      --canceladas      with --listar: only the cancelled NF-e
      --csv             with --listar: CSV for a spreadsheet (';', decimal comma)
      --cert FILE|URI   the certificate: a PKCS#12 file (.pfx or .p12) or a
                        token's pkcs11: URI (default: $SALVEXA_CERT)
      --ciencia         consent to register the acknowledgement of the operation
                        when the service gives only the summary
      --homologacao     use the services' homologation (test) environment
      --danfe           also save the DANFE, "<access key>-danfe.pdf", beside
                        each XML saved (see salvexa-danfe); with --sincronizar,
                        once the run's documents are in, beside each original
                        received and each original here whose cancellation came
      --listar-certificados  list the certificates with a CNPJ/CPF on the tokens
                        and smart cards the PKCS#11 module reaches, one per line:
                        URI, CNPJ or CPF, the number, valid from, valid until
                        (AAAA-MM-DD) and the holder, separated by tabs
  -h, --help            show this help and exit
      --version         show the version and exit

Environment:
  SALVEXA_CERT           the certificate file or URI, when --cert is not given
  SALVEXA_CERT_PASSWORD  the file's password; else it is asked on the terminal
                         (without echo). It is never taken from the command line,
                         and is taken out of the environment once read.
  SALVEXA_CERT_PIN       the token's PIN; else it is asked on the terminal
                         (without echo). Never taken from the command line;
                         taken out of the environment once read.
  SALVEXA_PKCS11_MODULE  the PKCS#11 module of the token or card (default:
                         p11-kit-proxy.so, which reaches every module configured
                         on the machine; OpenSC's is opensc-pkcs11.so)
  SALVEXA_DFE_URL        the distribution service's address (default: production,
                         https://www1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx)
  SALVEXA_EVENTO_URL     the event service's address (default: production,
                         https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx)
  SALVEXA_CA             a PEM file of further trusted root certificates, added
                         to the system's and to those shipped with the program
  XDG_STATE_HOME         where the usage guard's state is kept
  https_proxy, no_proxy  the proxy, as libcurl reads them

Exit status (with several keys: the highest of them):
  0   the XML file was saved
  1   only the summary was given: the recipient has not acknowledged the
      operation (see --ciencia)
  2   usage error: bad option, no key, no certificate given, no password or
      PIN and no terminal to ask it on, SALVEXA_CA cannot be read, an address
      that is not https:// (nothing is sent)
  3   the certificate cannot be used: unreadable file, wrong password, no
      certificate or key in it, expired, no CNPJ/CPF in it; the token absent,
      without that certificate, wrong PIN, PIN locked, module not loaded
      (with --listar-certificados: no certificate found, module not loaded)
  4   the key is not 44 digits or its check digit is wrong (nothing is sent)
  5   the service has no XML to give: nothing found (137), too old (632), no
      permission for this CNPJ/CPF (640), not available (641), cancelled or
      denied (653/654), another company's CNPJ (593)
  6   held back by the usage guard (nothing sent), or the service blocked
      the CNPJ/CPF for misuse (656)
  7   the service refused the query with another status
  8   the document received is not valid: another key, its signature does
      not verify, its protocol's digVal differs, elements beside the signed
      invoice and its protocol, a corrupt or oversized docZip, an unknown schema
  9   communication error: connection, TLS (server not trusted, certificate
      refused), time limit, HTTP status, a reply that is not the service's
  10  the file cannot be written (with --danfe: the XML was saved, its DANFE
      could not be); an output directory that does not exist, cannot be
      written or has less than 16 MiB free is found before any query is sent
  11  the acknowledgement was registered, but the service has not released
      the XML yet: try again after the time given
  12  the acknowledgement was refused by the service
  13  the usage guard's state cannot be kept or trusted: nothing was sent
  14  the protocol does not authorise the invoice (denied, rejected, ...)
  15  the signer is not proven: another CNPJ than the issuer's, a chain that
      ends at a root not trusted, a certificate not valid at the time of
      receipt: taken as a forgery
  16  the signer's chain is not known to this program (an AC it lacks and
      could not fetch): not proven a forgery, but not saved as the original
  17  --sincronizar: the service said "nothing more" less than an hour ago;
      nothing was sent (the message says after which time to sync again)
  18  --sincronizar: another sync of the CNPJ/CPF is running; nothing was sent
  With --sincronizar, an original that fails its check ends the run with that
  check's status (8, or 14 to 16); it is kept as <key>-nfe-invalida.xml and
  the other documents are saved all the same.
)";

constexpr int kUso = 2;

struct Argumentos {
  std::vector<std::string> chaves;
  std::string diretorio = ".";
  std::string certificado;
  bool ciencia = false, homologacao = false, ajuda = false, versao = false, danfe = false;
  bool listarCertificados = false;
  bool sincronizar = false, listar = false, semOriginal = false, canceladas = false, csv = false;
};

int ErroDeUso(const std::string& mensagem) {
  std::cerr << "salvexa-dfe: " << mensagem << "\nTry 'salvexa-dfe --help'.\n";
  return kUso;
}

std::optional<int> LerArgumentos(int argc, char** argv, Argumentos& args) {
  bool soChaves = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool opcao = !soChaves && a.size() > 1 && a[0] == '-';
    if (!opcao) {
      args.chaves.emplace_back(a);
    } else if (a == "--") {
      soChaves = true;
    } else if (a == "-h" || a == "--help") {
      args.ajuda = true;
    } else if (a == "--version") {
      args.versao = true;
    } else if (a == "--ciencia") {
      args.ciencia = true;
    } else if (a == "--homologacao") {
      args.homologacao = true;
    } else if (a == "--listar-certificados") {
      args.listarCertificados = true;
    } else if (a == "--danfe") {
      args.danfe = true;
    } else if (a == "--sincronizar") {
      args.sincronizar = true;
    } else if (a == "--listar") {
      args.listar = true;
    } else if (a == "--sem-original") {
      args.semOriginal = true;
    } else if (a == "--canceladas") {
      args.canceladas = true;
    } else if (a == "--csv") {
      args.csv = true;
    } else if (a == "-o" || a == "--output-dir" || a == "--cert") {
      if (i + 1 >= argc) return ErroDeUso("option " + std::string(a) + " needs a value");
      (a == "--cert" ? args.certificado : args.diretorio) = argv[++i];
    } else if (a.starts_with("--output-dir=")) {
      args.diretorio = std::string(a.substr(13));
    } else if (a.starts_with("--cert=")) {
      args.certificado = std::string(a.substr(7));
    } else if (a.starts_with("--senha") || a.starts_with("--password")) {
      return ErroDeUso("the password is never taken from the command line: set SALVEXA_CERT_PASSWORD or type it");
    } else if (a.starts_with("--pin")) {
      return ErroDeUso("the PIN is never taken from the command line: set SALVEXA_CERT_PIN or type it");
    } else {
      return ErroDeUso("unknown option " + EscaparControles(a));
    }
  }
  if (args.ajuda || args.versao) return std::nullopt;
  if (args.listarCertificados) {
    if (!args.chaves.empty() || args.sincronizar || args.listar)
      return ErroDeUso("--listar-certificados is a run of its own: no key, no other listing");
    return std::nullopt;
  }
  if (args.sincronizar && args.listar) return ErroDeUso("--sincronizar and --listar are separate runs");
  if ((args.sincronizar || args.listar) && !args.chaves.empty())
    return ErroDeUso("no access key with --sincronizar or --listar");
  if ((args.semOriginal || args.canceladas || args.csv) && !args.listar)
    return ErroDeUso("--sem-original, --canceladas and --csv go with --listar");
  if (args.semOriginal && args.canceladas) return ErroDeUso("--sem-original or --canceladas, not both");
  if (args.chaves.empty() && !args.sincronizar && !args.listar) return ErroDeUso("missing the access key");
  if (args.diretorio.empty()) return ErroDeUso("empty output directory");
  return std::nullopt;
}

// The DANFE beside a saved XML; its failure is told as a file that could not be written.
ResultadoConsulta SalvarDanfe(const ResultadoConsulta& salvo) {
  try {
    danfe::GravarDanfe(salvo.caminho);
    return salvo;
  } catch (const danfe::ErroDanfe& e) {
    return {Desfecho::Gravacao, std::string("XML salvo, mas o DANFE não pôde ser gravado: "_cp) + e.what(),
            salvo.caminho};
  } catch (const std::exception& e) {
    return {Desfecho::Gravacao,
            std::string("XML salvo, mas o DANFE não pôde ser gravado: "_cp) + win1252::DeUtf8(e.what()), salvo.caminho};
  }
}

volatile std::sig_atomic_t gSinalNaSenha = 0;  // the one place a signal handler can reach

// The password or PIN typed on the terminal without echo, after `pergunta`
// (UTF-8); nullopt when there is no terminal.
std::optional<std::string> PerguntarSenha(const std::string& pergunta) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios antes{};
  const bool terminal = tcgetattr(tty, &antes) == 0;
  if (!terminal) {
    ::close(tty);
    return std::nullopt;
  }
  (void)!::write(tty, pergunta.data(), pergunta.size());
  termios semEco = antes;
  semEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  semEco.c_lflag |= ICANON;
  // A signal while the echo is off must not leave the terminal without it: the
  // read is interrupted, the echo restored, and then the signal takes effect.
  constexpr int kSinais[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction interromper {
  }, anteriores[std::size(kSinais)];
  interromper.sa_handler = [](int sinal) { gSinalNaSenha = sinal; };
  sigemptyset(&interromper.sa_mask);
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &interromper, &anteriores[i]);
  tcsetattr(tty, TCSAFLUSH, &semEco);
  std::string senha;
  senha.reserve(1024);  // no growth, so no stray copy of what was typed
  char c = 0;
  while (gSinalNaSenha == 0 && senha.size() < 1023 && ::read(tty, &c, 1) == 1 && c != '\n') senha += c;
  c = 0;
  tcsetattr(tty, TCSAFLUSH, &antes);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  for (std::size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &anteriores[i], nullptr);
  if (gSinalNaSenha != 0) raise(gSinalNaSenha);
  return senha;
}

std::string Dia(std::chrono::system_clock::time_point instante) {
  const std::chrono::year_month_day d(std::chrono::floor<std::chrono::days>(instante));
  char texto[16];
  std::snprintf(texto, sizeof texto, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return texto;
}

int ListarCertificados(const std::string& modulo) {
  std::vector<CertificadoNoToken> lista;
  try {
    lista = ListarCertificadosDosTokens(modulo);
  } catch (const ErroDFe& e) {
    std::cerr << "salvexa-dfe: " << EscaparControles(win1252::ParaUtf8(e.what())) << '\n';
    return StatusDeSaida(Desfecho::Certificado);
  }
  if (lista.empty()) {
    std::cerr << "salvexa-dfe: "
              << win1252::ParaUtf8(std::string("nenhum certificado com CNPJ/CPF nos tokens que o módulo "_cp))
              << EscaparControles(modulo) << " alcança (SALVEXA_PKCS11_MODULE)\n";
    return StatusDeSaida(Desfecho::Certificado);
  }
  for (const CertificadoNoToken& c : lista)
    std::cout << EscaparControles(c.uri) << '\t' << (c.cpf ? "CPF" : "CNPJ") << '\t' << c.documento << '\t'
              << Dia(c.validoDesde) << '\t' << Dia(c.validoAte) << '\t'
              << EscaparControles(win1252::ParaUtf8(c.titular)) << '\n';
  return std::cout.flush() ? 0 : 1;
}

// The certificate of a token: found first (its holder named in the question),
// then the PIN asked once and the one login.
std::optional<Certificado> AbrirToken(const std::string& uri, const ConfiguracaoDFe& config,
                                      std::chrono::system_clock::time_point agora, std::string& erro, bool& semPin) {
  try {
    Certificado c = AbrirCertificadoDoToken(uri, config.moduloPkcs11, agora);
    std::optional<std::string> pin = config.pin;
    if (!pin && PinNoLeitor(*c.token)) pin.emplace();
    if (!pin)
      pin = PerguntarSenha(win1252::ParaUtf8("PIN do token \"" + RotuloDoToken(*c.token) + "\" (" + c.titular + "): "));
    if (!pin) {
      semPin = true;
      return std::nullopt;
    }
    try {
      EntrarNoToken(c, *pin);
    } catch (...) {
      Apagar(*pin);
      throw;
    }
    Apagar(*pin);
    return c;
  } catch (const ErroDFe& e) {
    erro = e.what();
    return std::nullopt;
  }
}

void Aviso(const std::string& texto1252) {
  std::cerr << "salvexa-dfe: " << EscaparControles(win1252::ParaUtf8(texto1252)) << '\n' << std::flush;
}

// The index of the output directory, or nullptr with a line saying why: the
// files are saved all the same, and the next run rebuilds it from them.
std::unique_ptr<Indice> AbrirIndice(const std::string& pasta) {
  try {
    return std::make_unique<Indice>(pasta);
  } catch (const std::exception& e) {
    Aviso(std::string(kArquivoIndice) + ": " + win1252::DeUtf8(e.what()) +
          std::string(" (o índice será refeito a partir dos arquivos)"_cp));
    return nullptr;
  }
}

int Listar(const Argumentos& args) {
  std::error_code ec;
  if (!std::filesystem::is_directory(args.diretorio, ec)) {
    Aviso(win1252::DeUtf8(args.diretorio) + std::string(": a pasta não existe"_cp));
    return StatusDeSaida(Desfecho::Gravacao);
  }
  const std::unique_ptr<Indice> indice = AbrirIndice(args.diretorio);
  if (!indice) return StatusDeSaida(Desfecho::Gravacao);
  const FiltroNotas filtro = args.semOriginal  ? FiltroNotas::SemOriginal
                             : args.canceladas ? FiltroNotas::Canceladas
                                               : FiltroNotas::Todas;
  const auto notas = indice->Notas(filtro);
  std::cout << (args.csv ? CsvDeNotas(notas) : TabelaDeNotas(notas)) << std::flush;
  return std::cout ? 0 : StatusDeSaida(Desfecho::Gravacao);
}

// The acknowledgements remembered by the guard, shown in the index.
void AnotarManifestacoes(Indice* indice, const OpcoesConsulta& opcoes, const Certificado& certificado) {
  if (!indice) return;
  try {
    indice->RegistrarManifestacoes(Guarda(opcoes.pastaEstado, certificado.documento).EventosEnviados());
  } catch (const std::exception&) {
  }
}

int ExecutarSincronizacao(const OpcoesConsulta& opcoes, const Certificado& certificado, const Postar& postar,
                          const Relogio& relogio, bool danfe) {
  std::error_code ec;
  if (!std::filesystem::is_directory(opcoes.pastaSaida, ec)) {
    Aviso(std::string("A pasta de saída "_cp) + win1252::DeUtf8(opcoes.pastaSaida.string()) +
          std::string(" não existe; nada foi pedido."_cp));
    return StatusDeSaida(Desfecho::Gravacao);
  }
  std::unique_ptr<Indice> indice = AbrirIndice(opcoes.pastaSaida.string());
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool progressoNaTela = false;
  AcompanhamentoSincronizacao a;
  // --danfe: the originals saved, and those already here whose cancellation came; drawn once the
  // documents are all in, so that a cancellation later in the run marks its invoice's DANFE.
  std::set<std::filesystem::path> paraDanfe;
  a.aoSalvar = [&](const DocumentoSalvo& d) {
    if (danfe && !d.invalido) {
      const DescricaoDocumento& x = d.descricao;
      const bool cancelamento = ((x.tipo == TipoDocumento::Evento || x.tipo == TipoDocumento::ResumoEvento) &&
                                 EventoDeCancelamento(x.tpEvento)) ||
                                (x.tipo == TipoDocumento::Resumo && x.situacao == 3);
      const std::filesystem::path original = opcoes.pastaSaida / (x.chave + "-nfe.xml");
      std::error_code e;
      if (x.tipo == TipoDocumento::Original) paraDanfe.insert(d.caminho);
      if (cancelamento && !x.chave.empty() && std::filesystem::exists(original, e)) paraDanfe.insert(original);
    }
    if (progressoNaTela) {
      std::cerr << "\r\033[K" << std::flush;
      progressoNaTela = false;
    }
    std::cout << d.caminho.string() << '\n';
    if (indice) {
      try {
        indice->Registrar(d.descricao, d.caminho.filename().string(), d.nsu, d.invalido);
      } catch (const std::exception& e) {
        std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        indice.reset();
      }
    }
    if (d.invalido) Aviso(d.descricao.chave + ": " + d.motivo);
  };
  a.aoConcluirLote = [&] {
    std::cout << std::flush;
    if (indice) {
      try {
        indice->Concluir();
      } catch (const std::exception& e) {
        std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        indice.reset();
      }
    }
  };
  if (terminal)
    a.progresso = [&](const ProgressoSincronizacao& p) {
      std::cerr << "\r\033[Ksalvexa-dfe: " << p.documentos << " documentos, ultNSU " << p.ultNSU << " de " << p.maxNSU
                << std::flush;
      progressoNaTela = true;
    };
  const ResultadoSincronizacao r = ::Sincronizar(opcoes, certificado, postar, relogio, a);
  if (progressoNaTela) std::cerr << "\n";
  int status = StatusDeSaida(r.desfecho);
  for (const std::filesystem::path& xml : paraDanfe) {
    const ResultadoConsulta d = SalvarDanfe({Desfecho::Salvo, "", xml.string()});
    if (d.desfecho != Desfecho::Salvo) {
      Aviso(win1252::DeUtf8(xml.filename().string()) + ": " + d.mensagem);
      status = std::max(status, StatusDeSaida(d.desfecho));
    }
  }
  if (!r.aviso.empty()) Aviso(r.aviso);
  if (r.desfecho != Desfecho::Salvo) Aviso(r.mensagem);

  // The state must be whole and this the one sync running before any event is sent.
  if (opcoes.ciencia && r.desfecho != Desfecho::SincronizacaoEmCurso && r.desfecho != Desfecho::EstadoIndisponivel) {
    if (!indice) indice = AbrirIndice(opcoes.pastaSaida.string());
    std::vector<ResumoPendente> pendentes;
    if (indice)
      for (const NotaIndexada& n : indice->Notas(FiltroNotas::SemOriginal))
        if (n.manifestacao.empty() && !n.originalInvalido) pendentes.push_back({n.chave, n.dhRecbto});
    const ResultadoCiencia c = RegistrarCienciaDaEntrada(opcoes, certificado, pendentes, postar, relogio);
    for (const std::string& chave : c.registradas)
      Aviso(chave + std::string(": ciência da operação registrada; o original vem numa próxima sincronização."_cp));
    for (const std::string& chave : c.foraDoPrazo)
      Aviso(chave + std::string(": passou o prazo da ciência (10 dias da autorização): só uma manifestação "
                                "conclusiva (confirmação ou operação não realizada) libera o original; nenhum "
                                "evento foi enviado."_cp));
    for (const auto& [chave, mensagem] : c.falhas) Aviso(chave + ": " + mensagem);
    status = std::max(status, StatusDeSaida(c.desfecho));
  }
  AnotarManifestacoes(indice.get(), opcoes, certificado);

  const auto n = [](std::size_t v) { return std::to_string(v); };
  std::string fim = std::string("Sincronização: "_cp) + n(r.originais) + " originais novos, " + n(r.resumos) +
                    " resumos, " + n(r.eventos) + " eventos (" + n(r.cancelamentos) + " cancelamentos)";
  if (r.invalidos) fim += ", " + n(r.invalidos) + std::string(" originais que não conferem"_cp);
  if (r.desconhecidos) fim += ", " + n(r.desconhecidos) + " de outro tipo";
  fim += "; " + n(r.requisicoes) + (r.requisicoes == 1 ? " pedido" : " pedidos");
  if (!r.ultNSU.empty()) fim += ", ultNSU " + r.ultNSU;
  std::cout << win1252::ParaUtf8(fim) << ".\n" << std::flush;
  if (!std::cout) status = std::max(status, StatusDeSaida(Desfecho::Gravacao));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Argumentos args;
  if (const auto status = LerArgumentos(argc, argv, args)) return *status;
  if (args.ajuda) {
    std::cout << kAjuda;
    return std::cout.flush() ? 0 : 1;
  }
  if (args.versao) {
    std::cout << "salvexa-dfe " SALVEXA_VERSAO "\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (args.listar) return Listar(args);
  // Before any secret is read: no core dump will hold the password or the key.
  ProtegerSegredos();
  ConfiguracaoDFe config = LerConfiguracaoDFe(args.homologacao ? Ambiente::Homologacao : Ambiente::Producao);
  if (args.certificado.empty()) args.certificado = config.certificado;
  // A token's libraries may write on stderr at any call, the handshake's included.
  std::optional<ErroPadraoReservado> erroReservado;
  if (args.listarCertificados || EUriPkcs11(args.certificado)) erroReservado.emplace();
  if (args.listarCertificados) return ListarCertificados(config.moduloPkcs11);
  if (args.certificado.empty()) return ErroDeUso("no certificate: give --cert FILE|URI or set SALVEXA_CERT");
  // Before the password is asked: nothing of the hour's queries or the person's time goes to a bad setting.
  if (const std::string problema = ProblemaConfiguracaoDFe(config); !problema.empty())
    return ErroDeUso(EscaparControles(problema));

  const auto relogio = [] { return std::chrono::system_clock::now(); };
  std::optional<Certificado> certificado;
  std::string erroCertificado;
  if (EUriPkcs11(args.certificado)) {
    bool semPin = false;
    certificado = AbrirToken(args.certificado, config, relogio(), erroCertificado, semPin);
    if (semPin) return ErroDeUso("no PIN: set SALVEXA_CERT_PIN or run on a terminal to type it");
  } else {
    std::optional<std::string> senha = std::move(config.senha);
    if (!senha) senha = PerguntarSenha("Senha do certificado " + args.certificado + ": ");
    if (!senha) return ErroDeUso("no password: set SALVEXA_CERT_PASSWORD or run on a terminal to type it");
    try {
      certificado = CarregarCertificado(args.certificado, *senha, relogio());
    } catch (const ErroDFe& e) {
      erroCertificado = e.what();
    }
    Apagar(*senha);
  }
  if (config.pin) Apagar(*config.pin);

  OpcoesConsulta& opcoes = config.consulta;
  opcoes.pastaSaida = args.diretorio;
  opcoes.ciencia = args.ciencia;
  const OpcoesTransporte& transporte = config.transporte;
  const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
    return PostarSoap(transporte, *certificado, url, acao, corpo);
  };

  if (args.sincronizar) {
    if (!certificado) {
      Aviso(erroCertificado);
      return StatusDeSaida(Desfecho::Certificado);
    }
    return ExecutarSincronizacao(opcoes, *certificado, postar, relogio, args.danfe);
  }

  int status = 0;
  for (const std::string& chave : args.chaves) {
    ResultadoConsulta r;
    if (!certificado) {
      try {
        ConferirChave(chave);
        r = {Desfecho::Certificado, erroCertificado, ""};
      } catch (const ErroDFe& e) {
        r = {e.desfecho(), e.what(), ""};
      }
    } else {
      r = ConsultarChave(opcoes, *certificado, chave, postar, relogio);
    }
    if (r.desfecho == Desfecho::Salvo) {
      // Recorded in the index of a directory that has one (a sync made it); the file stays the truth.
      std::error_code ec;
      const bool temIndice = std::filesystem::exists(std::filesystem::path(args.diretorio) / kArquivoIndice, ec);
      if (const auto indice = temIndice ? AbrirIndice(args.diretorio) : nullptr) {
        try {
          const std::filesystem::path caminho = r.caminho;
          std::ifstream f(caminho, std::ios::binary);
          const std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
          indice->Registrar(DescreverDocumento(xml), caminho.filename().string(), "", false);
          indice->Concluir();
          AnotarManifestacoes(indice.get(), opcoes, *certificado);
        } catch (const std::exception& e) {
          std::cerr << "salvexa-dfe: " << EscaparControles(e.what()) << '\n';
        }
      }
      std::cout << r.caminho << '\n' << std::flush;
      if (!std::cout) r = {Desfecho::Gravacao, "the saved file's path could not be printed", ""};
    }
    if (r.desfecho == Desfecho::Salvo && args.danfe) r = SalvarDanfe(r);
    if (r.desfecho != Desfecho::Salvo)
      std::cerr << "salvexa-dfe: " << EscaparControles(chave) << ": " << EscaparControles(win1252::ParaUtf8(r.mensagem))
                << '\n'
                << std::flush;
    status = std::max(status, StatusDeSaida(r.desfecho));
  }
  return status;
}
