/*
 * The certificate route's window, from the start key to the saved XML. The constructor takes the
 * key, Iniciar checks the key and the certificate file and gets the password or PIN, and
 * IniciarConsulta hands it to a detached thread that opens the certificate and runs
 * ConsultarChave. The window and the thread share a TrabalhoCertificado: the thread reaches the
 * window only through NaJanela, and it blocks on the condition variable until PerguntarCiencia
 * answers. A one-second timer ends the run after kTicksTempoEsgotado counted ticks, paused by
 * Dialogo while a dialog is open. Finalizar marks the run ended and cancelled, leaves the end
 * marker on the clipboard and queues the quit; Resultado records a status only until then.
 */
#include "app/certificado.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include "app/Janela.h"
#include "app/Portal.h"
#include "app/Saida.h"
#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Segredos.h"
#include "dfe/Token.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"

namespace {

// What names the certificate for a person: a file's name, or a token's
// certificate as "token / object" (UTF-8).
QString NomeDoCertificado(const std::string& certificado) {
  // A path that is not a PKCS#11 URI is shown by its file name alone, without its directories.
  if (!EUriPkcs11(certificado)) return QFileInfo(QString::fromLocal8Bit(certificado.c_str())).fileName();
  try {
    const UriPkcs11 uri = LerUriPkcs11(certificado);
    // A URI without a token label shows "token".
    QString nome = QString::fromStdString(uri.token.empty() ? std::string("token") : uri.token);
    if (!uri.objeto.empty()) nome += " / " + QString::fromStdString(uri.objeto);
    return nome;
  } catch (const ErroDFe&) {
    return QString::fromStdString(certificado);  // the query says what is wrong with it
  }
}

// The certificate of the file with its password, or of the token with its PIN
// (one login).
Certificado AbrirCertificado(const std::string& certificado, const std::string& modulo, const std::string& segredo) {
  // One clock reading serves both loaders.
  const auto agora = std::chrono::system_clock::now();
  if (!EUriPkcs11(certificado)) return CarregarCertificado(certificado, segredo, agora);
  // The token is opened first and the PIN is used in a single EntrarNoToken; a file's password
  // goes straight to CarregarCertificado.
  Certificado c = AbrirCertificadoDoToken(certificado, modulo, agora);
  EntrarNoToken(c, segredo);
  return c;
}

// Runs `acao` on the window's thread, unless the window is gone.
void NaJanela(TrabalhoCertificado& t, std::function<void(TfrmCertificado&)> acao) {
  // The lock is held while queueing, so the destructor, which nulls janela under the same lock,
  // cannot run between the check and the call; Qt drops a queued call whose context object has
  // been destroyed.
  std::lock_guard trava(t.trava);
  if (!t.janela) return;
  TfrmCertificado* janela = t.janela;
  QMetaObject::invokeMethod(
      janela, [janela, acao = std::move(acao)] { acao(*janela); }, Qt::QueuedConnection);
}

}  // namespace

TfrmCertificado::TfrmCertificado(std::string diretorio, ConfiguracaoDFe config, std::optional<std::string> argumento)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      Diretorio(std::move(diretorio)),
      Config(std::move(config)),
      Argumento(std::move(argumento)),
      Trabalho(std::make_shared<TrabalhoCertificado>()) {
  // The thread keeps its own shared pointer to Trabalho, so this state outlives the window while a
  // query runs.
  Trabalho->janela = this;
  edtChaveNFe = PrepararJanela(*this);
  CriarComponentes();

  // With kTicksTempoEsgotado at 30, a run gets 30 counted seconds.
  Timer1.setInterval(1000);
  QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1.start();

  // W converts the clipboard's text to the core's Windows-1252.
  const std::string areaTransferencia = W(QGuiApplication::clipboard()->text());
  if (const auto chave = ChaveInicial(Argumento, areaTransferencia)) {
    // The key is normalized before it is shown and before ConferirChave sees it.
    Chave = NormalizarChave(*chave);
    edtChaveNFe->setText(Q(Chave));
    edtChaveNFe->deselect();
    // Once the window is on screen: the password's dialog goes over it.
    QTimer::singleShot(0, this, [this] { Iniciar(); });
  } else {
    // Without a usable key, the run ends with ChaveInvalida's status before the window is shown;
    // Encerrada then reports true.
    Informar("the access key must have 44 characters; nothing to consult");
    Resultado(StatusDeSaida(Desfecho::ChaveInvalida));
    Finalizar();
  }
}

// Clearing janela stops further queued calls to this window, and the notify wakes a thread waiting
// in perguntar, which then answers false.
TfrmCertificado::~TfrmCertificado() {
  std::lock_guard trava(Trabalho->trava);
  Trabalho->janela = nullptr;
  Trabalho->cancelado = true;
  Trabalho->mudou.notify_all();
}

std::function<bool()> TfrmCertificado::ConsultaEmCurso() const {
  // The lambda holds its own shared pointer, so it can still be asked after the window is
  // destroyed.
  return [t = Trabalho] {
    std::lock_guard trava(t->trava);
    return t->emCurso;
  };
}

void TfrmCertificado::CriarComponentes() {
  // The key field's panel, made by PrepararJanela, also receives the certificate's rows.
  auto* Panel2 = static_cast<QFrame*>(edtChaveNFe->parentWidget());
  Rotulo(Panel2, "Label2", 8, 48, "Certificado digital: ");
  lblCertificado = Componente<QLabel>(Panel2, "lblCertificado", 8, 63, 329, 21);
  const QString arquivo = QString::fromLocal8Bit(Config.certificado.c_str());
  // The name is elided in the middle to fit 325 pixels; the tooltip keeps the full path.
  lblCertificado->setText(fontMetrics().elidedText(NomeDoCertificado(Config.certificado), Qt::ElideMiddle, 325));
  lblCertificado->setTextFormat(Qt::PlainText);  // a file name or a token's label, never markup
  lblCertificado->setToolTip(arquivo);
  lblCertificado->setFrameShape(QFrame::StyledPanel);
  lblCertificado->setFrameShadow(QFrame::Sunken);

  QFrame* Panel3 = Painel(this, "Panel3", 0, 104, 351, 49);
  btnCancelar = Botao(Panel3, "btnCancelar", 8, 11, "&Cancelar");
  ProgressBar1 = Componente<QProgressBar>(Panel3, "ProgressBar1", 104, 17, 233, 17);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 0);  // busy: the service tells no progress
  ProgressBar1->hide();

  QFrame* Panel4 = Painel(this, "Panel4", 353, -3, 293, 156);
  auto* titulo = Componente<QLabel>(Panel4, "Label3", 10, 14, 273, 20);
  titulo->setText(Q("Consulta com certificado digital"));
  titulo->setAlignment(Qt::AlignCenter);
  QFont negrito = font();
  negrito.setBold(true);
  titulo->setFont(negrito);
  lblStatus = Componente<QLabel>(Panel4, "lblStatus", 15, 40, 262, 95);
  lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The service's reasons and the certificate's holder are shown as text: a
  // reply with markup must not draw headings, links or images here.
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setWordWrap(true);

  // Cancelar and Esc both close the window, which reaches Finalizar through closeEvent.
  QObject::connect(btnCancelar, &QPushButton::clicked, this, [this] { close(); });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  QObject::connect(esc, &QShortcut::activated, this, [this] { close(); });
}

void TfrmCertificado::closeEvent(QCloseEvent* evento) {
  Finalizar();
  evento->accept();
}

void TfrmCertificado::Status(std::string_view textoWin1252) { lblStatus->setText(Q(textoWin1252)); }

void TfrmCertificado::Timer1Timer() {
  // The counter is never reset, so ticks before and after a dialog add up; on the 30th tick the
  // run ends with kSaidaTempoEsgotado.
  if (++ContadorEspera >= kTicksTempoEsgotado) {
    Timer1.stop();
    TempoEsgotado = true;
    Resultado(kSaidaTempoEsgotado);
    Mensagem(kMsgTempoExcedido);
    Finalizar();
  }
}

int TfrmCertificado::Dialogo(const std::function<int()>& executar) {
  // The timer restarts only if it was running before and the run did not end during the dialog.
  const bool contando = Timer1.isActive();
  Timer1.stop();
  const int resultado = executar();
  if (contando && !Encerrando) Timer1.start();
  return resultado;
}

void TfrmCertificado::Mensagem(std::string_view texto) {
  Dialogo([&] {
    MostrarMensagem(this, texto);
    return 0;
  });
}

void TfrmCertificado::Iniciar() {
  if (Encerrando) return;
  try {
    // ConferirChave reports a bad key by throwing ErroDFe, whose outcome gives the exit status.
    ConferirChave(Chave);  // before the password is asked for nothing
  } catch (const ErroDFe& e) {
    Resultado(StatusDeSaida(e.desfecho()));
    Mensagem(e.what());
    Finalizar();
    return;
  }
  const bool token = EUriPkcs11(Config.certificado);
  // A file that is not there asks no password (a token's URI names no file).
  if (!token && !QFileInfo(QString::fromLocal8Bit(Config.certificado.c_str())).isFile()) {
    Resultado(StatusDeSaida(Desfecho::Certificado));
    Mensagem(std::string("O arquivo do certificado não foi encontrado: "_cp) +
             W(QString::fromLocal8Bit(Config.certificado.c_str())) + ".");
    Finalizar();
    return;
  }
  std::optional<std::string> senha;
  senha.swap(token ? Config.pin : Config.senha);  // taken, not copied: one copy of the secret, cleansed after use
  // The dialog is shown only when the environment supplied no secret.
  if (!senha) senha = PedirSenha();
  // The window may have been closed while the dialog was open.
  if (Encerrando) return;
  if (!senha) {
    Informar(token ? "no token PIN given; nothing consulted" : "no certificate password given; nothing consulted");
    Finalizar();
    return;
  }
  IniciarConsulta(std::move(*senha));
}

std::optional<std::string> TfrmCertificado::PedirSenha() {
  const bool token = EUriPkcs11(Config.certificado);
  Status(token ? "Aguardando o PIN do token do certificado digital." : "Aguardando a senha do certificado digital.");
  QInputDialog dialogo(this);
  dialogo.setWindowTitle(Q(kTituloJanela));
  dialogo.setInputMode(QInputDialog::TextInput);
  dialogo.setTextEchoMode(QLineEdit::Password);
  // A token locks after a few wrong PINs: it is tried once, as typed here.
  dialogo.setLabelText((token ? QString("PIN do token ") : Q("Senha do certificado digital "_cp)) +
                       NomeDoCertificado(Config.certificado) + ":");
  for (QLabel* rotulo : dialogo.findChildren<QLabel*>()) rotulo->setTextFormat(Qt::PlainText);  // a file name
  dialogo.setOkButtonText("OK");
  dialogo.setCancelButtonText("Cancelar");
  dialogo.setMinimumWidth(360);
  const bool aceito = Dialogo([&] {
                        return ExecutarDialogo(dialogo, token ? "token PIN asked" : "certificate password asked");
                      }) == QDialog::Accepted;
  // The text is copied out and the dialog's own copy cleared; both the UTF-8 bytes and the QString
  // are then overwritten with zeros.
  QString texto = dialogo.textValue();
  dialogo.setTextValue(QString());
  if (!aceito || Encerrando) return std::nullopt;
  QByteArray utf8 = texto.toUtf8();
  std::string senha(utf8.constData(), std::size_t(utf8.size()));
  utf8.fill('\0');
  texto.fill(QChar(0));
  return senha;
}

void TfrmCertificado::IniciarConsulta(std::string senha) {
  Status("Abrindo o certificado digital.");
  ProgressBar1->show();
  Informar("querying the distribution service with the certificate");
  OpcoesConsulta opcoes = Config.consulta;
  opcoes.pastaSaida = Diretorio;
  {
    // emCurso is set before the thread starts, so ConsultaEmCurso never misses a running query.
    std::lock_guard trava(Trabalho->trava);
    Trabalho->emCurso = true;
  }
  // The thread holds the shared state, never the window: the window may be
  // gone before the service answers.
  std::thread([t = Trabalho, opcoes = std::move(opcoes), transporte = Config.transporte, arquivo = Config.certificado,
               modulo = Config.moduloPkcs11, chave = Chave, senha = std::move(senha)]() mutable {
    const auto relogio = [] { return std::chrono::system_clock::now(); };
    ResultadoConsulta r;
    try {
      const Certificado certificado = AbrirCertificado(arquivo, modulo, senha);
      // The secret is erased as soon as the certificate is open.
      Apagar(senha);
      NaJanela(*t, [titular = certificado.titular,
                    doc = DocumentoFormatado(certificado.documento, certificado.cpf)](TfrmCertificado& j) {
        j.Status(std::string("Consultando o Ambiente Nacional da NF-e com o certificado de "_cp) + titular + " (" +
                 doc + ").");
      });
      // perguntar clears the previous answer, queues the question to the window and blocks until
      // an answer or a cancel arrives. It returns true only for "yes" in a run that is still open;
      // closing the window mid-question wakes it with false.
      const auto perguntar = [&t, &certificado](bool confirmacao) {
        {
          std::lock_guard trava(t->trava);
          t->ciencia.reset();
        }
        NaJanela(*t, [titular = certificado.titular, documento = certificado.documento, cpf = certificado.cpf,
                      confirmacao](TfrmCertificado& j) { j.PerguntarCiencia(titular, documento, cpf, confirmacao); });
        std::unique_lock trava(t->trava);
        t->mudou.wait(trava, [&] { return t->ciencia || t->cancelado; });
        return t->ciencia.value_or(false) && !t->cancelado;
      };
      // The two callbacks differ only in which question the window asks.
      opcoes.pedirCiencia = [perguntar] { return perguntar(false); };
      opcoes.pedirConfirmacao = [perguntar] { return perguntar(true); };
      // A run that has ended sends nothing more and saves nothing.
      const auto cancelado = [&t] {
        std::lock_guard trava(t->trava);
        if (t->cancelado) throw ErroDFe(Desfecho::Comunicacao, "A consulta foi interrompida.");
      };
      // Each request checks for cancellation before and after it, so a reply that arrives after
      // the run ended throws Comunicacao instead of being used.
      const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
        cancelado();
        std::string resposta = PostarSoap(transporte, certificado, url, acao, corpo);
        cancelado();
        return resposta;
      };
      r = ConsultarChave(opcoes, certificado, chave, postar, relogio);
    } catch (const ErroDFe& e) {
      // The secret is erased here too, because the exception may come before the certificate was
      // opened.
      Apagar(senha);
      r = {e.desfecho(), e.what(), ""};
    }
    // The result is queued before emCurso is cleared, so the query counts as running until its
    // result has been handed over.
    NaJanela(*t, [r](TfrmCertificado& j) { j.Concluir(r); });
    std::lock_guard trava(t->trava);
    t->emCurso = false;
  }).detach();
}

void TfrmCertificado::PerguntarCiencia(const std::string& titular, const std::string& documento, bool cpf,
                                       bool confirmacao) {
  bool sim = false;
  if (!Encerrando) {
    Status("O serviço entregou só o resumo da NF-e."_cp);
    Dialogo([&] {
      sim = ::PerguntarCiencia(this, titular, documento, cpf, confirmacao);
      return 0;
    });
    // A "yes" counts only if the run is still open after the dialog.
    sim = sim && !Encerrando;
    if (sim)
      Status(confirmacao ? "Registrando a confirmação da operação e pedindo o XML de novo."_cp
                         : "Registrando a ciência da operação e pedindo o XML de novo."_cp);
    activateWindow();
  }
  // An answer, false when the run has ended, is always stored and signalled, so the waiting thread
  // never stays blocked.
  std::lock_guard trava(Trabalho->trava);
  Trabalho->ciencia = sim;
  Trabalho->mudou.notify_all();
}

void TfrmCertificado::Concluir(const ResultadoConsulta& resultado) {
  if (Encerrando) return;  // the run has ended; the thread's news come too late
  ProgressBar1->hide();
  Resultado(StatusDeSaida(resultado.desfecho));
  // Both a new save and an XML that was already saved count as success.
  const bool salvo = resultado.desfecho == Desfecho::Salvo || resultado.desfecho == Desfecho::JaSalvo;
  if (salvo) {
    Status(resultado.desfecho == Desfecho::Salvo ? std::string_view("XML original salvo.")
                                                 : "XML original já estava salvo; nada foi consultado."_cp);
    ArquivoXML = resultado.caminho;
    // The absolute path goes to standard output for the calling program.
    std::cout << QFileInfo(QString::fromStdString(resultado.caminho)).absoluteFilePath().toStdString() << std::endl;
  }
  Informar(std::string("outcome: ") + NomeDesfecho(resultado.desfecho));
  if (TempoEsgotado) return;  // the time-out's message is on screen and ends the run
  if (!salvo) {
    Status(resultado.mensagem);
    // The timer stops before the error message, so the time spent reading it cannot trigger the
    // time-out.
    Timer1.stop();
    Mensagem(resultado.mensagem);
  }
  Finalizar();
}

void TfrmCertificado::Resultado(int status) {
  // Once the run has ended, later outcomes no longer change the exit status.
  if (!Encerrando) Estado = status;
}

// A negative Estado means no outcome was recorded and reads as kSaidaInterrompida, 40.
int TfrmCertificado::Saida() const { return Estado < 0 ? kSaidaInterrompida : Estado; }

void TfrmCertificado::Finalizar() {
  // Encerrando is set first, so Resultado, Dialogo, Iniciar, PerguntarCiencia and Concluir all see
  // the run as ended.
  Encerrando = true;
  Timer1.stop();
  {
    std::lock_guard trava(Trabalho->trava);
    Trabalho->cancelado = true;
    Trabalho->mudou.notify_all();
  }
  // The marker tells a calling program that the run is over.
  QGuiApplication::clipboard()->setText(Q(kMarcadorFim));
  // Queued, so a call before the event loop starts still ends the application.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
