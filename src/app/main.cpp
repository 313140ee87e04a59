// salvexa-nfe [KEY]: recovers the NF-e XML of an access key from the portal's
// complete consultation, in a window, and ends with "Fim Salvexa NF-e" on the
// clipboard for a calling program.

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/AreaDeTransferencia.h"
#include "app/Portal.h"
#include "app/certificado.h"
#include "app/Saida.h"
#include "app/pessoa/JanelaPessoa.h"
#include "app/principal.h"
#include "danfe/Danfe.h"
#include "dfe/Configuracao.h"
#include "dfe/ErroPadrao.h"
#include "dfe/Segredos.h"
#include "dfe/Token.h"
#include "util/TextoSeguro.h"

namespace {

constexpr std::string_view kAjuda = R"(Uso: salvexa-nfe --janela
     salvexa-nfe [--danfe] [CHAVE]
     salvexa-nfe --help | --version

Baixa o XML de notas fiscais eletrônicas (NF-e) pela chave de acesso de 44
caracteres.

--janela
  A janela para uso pessoal (o menu do sistema a abre assim). O certificado
  digital A1 da empresa (.pfx ou .p12) é escolhido uma vez e fica lembrado
  (só o caminho, nunca a senha) em $XDG_CONFIG_HOME/salvexa/salvexa-nfe.conf;
  o titular, o CNPJ/CPF e a validade aparecem na janela, com um aviso quando
  faltam menos de 30 dias para o vencimento. Cole uma ou mais chaves, em
  qualquer forma (com espaços, pontos, quebras de linha), e clique em
  "Buscar XML": o XML original e assinado de cada nota é pedido ao Ambiente
  Nacional (NFeDistribuicaoDFe) com o certificado e gravado na pasta
  escolhida (padrão: a pasta de documentos do usuário, subpasta "NF-e"),
  com uma linha de resultado por chave. O XML e a pasta se abrem com os
  programas da área de trabalho (xdg-open). Fechar a janela durante uma
  busca encerra o programa na hora, sem arquivo pela metade.

salvexa-nfe [CHAVE]
  Uma consulta para programas chamadores: a CHAVE (sem ela, o texto da área
  de transferência; sem chave válida o programa termina na hora) é gravada
  como "<CHAVE>-nfe.xml" por uma de duas rotas. Com SALVEXA_CERT, a do
  certificado: o XML original e assinado, como o serviço de distribuição o
  entrega; a senha é pedida numa janela, a menos que SALVEXA_CERT_PASSWORD a
  traga; quando o serviço entrega só o resumo, uma pergunta ("Não" é o
  padrão) vem antes de registrar a Ciência da Operação, um ato fiscal em nome
  da empresa. Sem SALVEXA_CERT, a do portal: a consulta completa do portal da
  NF-e, com o captcha digitado por você; a nota é reconstruída da página
  (layout 2.00, sem assinatura válida; o portal atual exige login com
  certificado).

  O caminho do arquivo gravado sai na saída padrão; o que o programa faz sai
  na saída de erro, em linhas fixas, em inglês, para programas (ver o
  README). Todo fim de consulta deixa "Fim Salvexa NF-e" na área de
  transferência. Uma consulta tem 30 segundos (o tempo em que uma janela de
  diálogo espera por você não conta).

  Com --danfe, o DANFE do XML gravado, "<CHAVE>-danfe.pdf", também é gravado
  ao lado dele (ver salvexa-danfe) antes de o programa terminar.

Ambiente de "salvexa-nfe [CHAVE]" (as quatro últimas valem também para a
janela):
  SALVEXA_DIR                pasta do XML (e de "captcha.gif"); padrão: a
                             pasta do programa quando pode ser gravada, senão
                             a pasta atual
  SALVEXA_PORTAL_HOST        o endereço do portal, com ":porta" opcional
                             (padrão: www.nfe.fazenda.gov.br)
  SALVEXA_PORTAL_CONTENT_ID  o valor "tipoConteudo" do portal
                             (padrão: XbSeqxE8pl8=)
  SALVEXA_CERT               o certificado (PKCS#12, .pfx ou .p12): escolhe a
                             rota do certificado
  SALVEXA_CERT_PASSWORD      a senha dele; senão ela é pedida numa janela
  SALVEXA_DFE_URL            o endereço do serviço de distribuição
                             (padrão: o do ambiente de produção)
  SALVEXA_EVENTO_URL         o endereço do serviço de eventos
                             (padrão: o do ambiente de produção)
  SALVEXA_CA                 um arquivo PEM com mais autoridades confiáveis
  XDG_STATE_HOME             onde fica o controle de uso do serviço,
                             compartilhado com salvexa-dfe

Códigos de saída de "salvexa-nfe [CHAVE]": 0 o arquivo foi gravado; senão o
código de salvexa-dfe quando o desfecho é o mesmo (1 só o resumo, 2 uso ou
ambiente, 3 certificado, 4 chave inválida, 5 não há XML para entregar,
6 retido pelo controle de uso, 7 outra rejeição, 8 documento ou página
inválida, 9 comunicação, 10 o arquivo não pôde ser gravado, 11 em diante
como em salvexa-dfe --help), e os próprios: 40 terminou antes de um
resultado (janela fechada, Esc, sinal, senha não informada), 41 o tempo da
consulta acabou, 42 não há tela onde mostrar a janela.
"salvexa-nfe --janela" termina com 0.

--help e --version funcionam sem tela. Como root, o navegador embutido roda
sem a sua sandbox.
)";

// Termination signals close the window like its close box, so a killed run
// still ends with the marker on the clipboard. The handler only writes a byte;
// the window is closed from the event loop.
int gSinais[2] = {-1, -1};  // the one place a signal handler can reach

void AoSinal(int) {
  const char c = 1;
  [[maybe_unused]] const auto escrito = write(gSinais[1], &c, 1);
}

void FecharNosSinais(QWidget& janela) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSinais) != 0) return;
  auto* aviso = new QSocketNotifier(gSinais[0], QSocketNotifier::Read, &janela);
  QObject::connect(aviso, &QSocketNotifier::activated, &janela, [&janela] {
    char c;
    [[maybe_unused]] const auto lido = read(gSinais[0], &c, 1);
    std::cerr << "salvexa-nfe: ended by a signal" << std::endl;
    janela.close();
  });
  struct sigaction acao {};
  acao.sa_handler = AoSinal;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : {SIGTERM, SIGINT, SIGHUP}) sigaction(sinal, &acao, nullptr);
}

// Standard error is read by callers and their logs: Qt's notes for
// developers are dropped, its warnings come out as one escaped line each.
void MensagemDoQt(QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
  if (tipo == QtDebugMsg || tipo == QtInfoMsg) return;
  // No display could be reached: told in one line with its own status instead of Qt's abort.
  if (tipo == QtFatalMsg && texto.contains("platform plugin")) {
    std::cerr << "salvexa-nfe: no display (cannot connect to the display "
              << EscaparControles(qgetenv("DISPLAY").toStdString()) << "); nothing consulted" << std::endl;
    std::_Exit(kSaidaSemTela);
  }
  std::cerr << "salvexa-nfe: qt: " << EscaparControles(texto.toStdString()) << std::endl;
}

// Whether a window can be shown, asked before Qt, which aborts without one:
// the display's variables. Empty when there may be one, else why not. A
// display named but unreachable is found by Qt (see MensagemDoQt); probing it
// here would open a connection whose end can reset a bare X server.
std::string SemTela() {
  const QByteArray plataforma = qgetenv("QT_QPA_PLATFORM");
  if (!plataforma.isEmpty() && !plataforma.startsWith("xcb")) return "";
  if (plataforma.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return "";
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return "DISPLAY is not set";
  return "";
}

// The person's window instead of a run for one key.
constexpr std::string_view kOpcaoJanela = "--janela";

std::optional<std::string> VariavelDeAmbiente(std::string_view nome) {
  if (const char* valor = std::getenv(std::string(nome).c_str())) return std::string(valor);
  return std::nullopt;
}

int Executar(int argc, char** argv, ConfiguracaoDFe dfe, bool rotaCertificado, std::function<bool()>& consultaEmCurso,
             bool danfe);
int ExecutarJanelaDaPessoa(int argc, char** argv, std::function<bool()>& trabalhoEmCurso);

// The DANFE beside the XML the run saved; a failure is told, the XML stays.
void SalvarDanfe(const std::string& xml) {
  if (xml.empty()) return;
  try {
    danfe::GravarDanfe(xml);
  } catch (const danfe::ErroDanfe& e) {
    std::cerr << "salvexa-nfe: cannot save the DANFE: " << EscaparControles(win1252::ParaUtf8(e.what())) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "salvexa-nfe: cannot save the DANFE: " << EscaparControles(e.what()) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --danfe may stand anywhere; the rest of the command line is read as before.
  bool danfe = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--danfe") {
      danfe = true;
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      break;
    }
  const std::optional<std::string> argumento = argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt;
  if (argumento == "--help" || argumento == "-h") {
    std::cout << kAjuda;
    return 0;
  }
  if (argumento == "--version") {
    std::cout << "salvexa-nfe " SALVEXA_VERSAO "\n";
    return 0;
  }
  if (argumento == kOpcaoServirMarcador) {
    // The hidden keeper: only the display's connection, no browser, nothing
    // of the caller's.
    DesligarDoChamador();
    if (argc < 4) return 2;
    QGuiApplication app(argc, argv);
    return ServirAreaDeTransferencia(QString::fromLocal8Bit(argv[3]),
                                     std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
  }
  if (const std::string motivo = SemTela(); !motivo.empty()) {
    std::cerr << "salvexa-nfe: no display (" << EscaparControles(motivo) << "); nothing consulted" << std::endl;
    return kSaidaSemTela;
  }
  // Over the file-size limit a save fails like any other write (and is told)
  // instead of the signal ending the run without its marker.
  std::signal(SIGXFSZ, SIG_IGN);

  qInstallMessageHandler(MensagemDoQt);
  std::function<bool()> consultaEmCurso;
  const auto terminar = [&consultaEmCurso](int saida) {
    // A query that a time-out, a signal or the closed window cut short is
    // abandoned with the process: nothing of it may run while the program's
    // statics are torn down.
    if (consultaEmCurso && consultaEmCurso()) {
      std::cout.flush();
      std::cerr.flush();
      std::_Exit(saida);
    }
    return saida;
  };
  if (argumento == kOpcaoJanela) return terminar(ExecutarJanelaDaPessoa(argc, argv, consultaEmCurso));

  // Reading it takes the password out of the environment, before any helper
  // process (the browser's, the clipboard's) is started with a copy of it.
  ConfiguracaoDFe dfe = LerConfiguracaoDFe(Ambiente::Producao);
  const bool rotaCertificado = !dfe.certificado.empty();
  if (rotaCertificado)
    ProtegerSegredos();  // no core dump will hold the password or the key
  else if (dfe.senha)
    Apagar(*dfe.senha);  // the portal has no use for it
  if (!rotaCertificado) {
    // The embedded browser refuses to start its sandbox as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The browser's own log lines (its processes write them straight to
    // standard error) only for fatal errors.
    if (const QByteArray opcoes = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"); !opcoes.contains("--log-level"))
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (opcoes + " --log-level=3").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  // A token's libraries may write on stderr at any call; the program's lines there are read.
  std::optional<ErroPadraoReservado> erroReservado;
  if (rotaCertificado && EUriPkcs11(dfe.certificado)) erroReservado.emplace();
  return terminar(Executar(argc, argv, std::move(dfe), rotaCertificado, consultaEmCurso, danfe));
}

namespace {

int Executar(int argc, char** argv, ConfiguracaoDFe dfe, bool rotaCertificado, std::function<bool()>& consultaEmCurso,
             bool danfe) {
  const std::optional<std::string> argumento = argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt;
  QApplication app(argc, argv);

  // Files go beside the program, where callers look for them; an installed
  // program's directory is not the user's to write, so then the current one.
  QString diretorio = QCoreApplication::applicationDirPath();
  if (!QFileInfo(diretorio).isWritable()) diretorio = QDir::currentPath();
  const TConfiguracaoPortal config = LerConfiguracao(VariavelDeAmbiente, diretorio.toStdString());
  // The certificate route never asks the portal: its settings do not matter then.
  std::string problema = rotaCertificado ? ProblemaDiretorio(config.Diretorio) : ProblemaConfiguracao(config);
  if (problema.empty() && rotaCertificado) problema = ProblemaConfiguracaoDFe(dfe);
  if (!problema.empty()) {
    std::cerr << "salvexa-nfe: " << EscaparControles(problema) << std::endl;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(kMarcadorFim.data(), kMarcadorFim.size()));
    PreservarAreaDeTransferencia(QCoreApplication::applicationFilePath());
    return 2;
  }

  // The key as the calling program gave it, in the core's code page.
  std::optional<std::string> chave;
  if (argumento) chave = win1252::DeUtf8(QString::fromLocal8Bit(argumento->c_str()).toStdString());

  int saida = kSaidaInterrompida;
  if (rotaCertificado) {
    TfrmCertificado janela(config.Diretorio, std::move(dfe), chave);
    consultaEmCurso = janela.ConsultaEmCurso();
    FecharNosSinais(janela);
    if (!janela.Encerrada()) janela.show();  // a wrong key ends the run unseen
    QApplication::exec();
    saida = janela.Saida();
    if (danfe) SalvarDanfe(janela.ArquivoSalvo());
  } else {
    TfrmPrincipal janela(config, chave);
    FecharNosSinais(janela);
    if (!janela.Encerrada()) janela.show();
    QApplication::exec();
    saida = janela.Saida();
    if (danfe) SalvarDanfe(janela.ArquivoSalvo());
  }
  PreservarAreaDeTransferencia(QCoreApplication::applicationFilePath());
  return saida;
}

int ExecutarJanelaDaPessoa(int argc, char** argv, std::function<bool()>& trabalhoEmCurso) {
  // A token the person may choose brings libraries that write on stderr at
  // any call; the program's own lines there stay as documented.
  const ErroPadraoReservado erroReservado;
  // The person's password and the certificate's key live in this process.
  ProtegerSegredos();
  QApplication app(argc, argv);
  // Qt's own dialogs (the file chooser) speak the window's language.
  QTranslator traducao;
  if (traducao.load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&traducao);
  ConfiguracaoDFe dfe = LerConfiguracaoDFe(Ambiente::Producao);
  if (dfe.senha) Apagar(*dfe.senha);  // the window asks the person, for the certificate the person chose
  TJanelaPessoa janela(std::move(dfe));
  trabalhoEmCurso = janela.TrabalhoEmCurso();
  FecharNosSinais(janela);
  janela.show();
  janela.activateWindow();
  QApplication::exec();
  return 0;
}

}  // namespace
