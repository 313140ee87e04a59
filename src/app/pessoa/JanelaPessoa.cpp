/*
 * Fetches NF-e originals from the national service by access key, synchronises everything
 * addressed to the company into a folder, lists that folder's index of invoices, and registers the
 * Ciência da Operação for invoices that have only a summary. The window keeps two choices in a
 * QSettings file: the certificate, as a file path or a token URI, and the output folder. Every job
 * runs on a detached std::thread that holds the shared TrabalhoPessoa rather than the window. The
 * worker and the window share its lock, its condition variable, its flags (emCurso, cancelado,
 * parar), its pending answer and its pointer to the window, and the worker posts its results back
 * through queued calls. Each job first needs CertificadoPronto and PastaPronta to succeed. Ocupar
 * then locks the controls until the job's last posted call, and CarregarNotas reloads the table
 * once the worker has released the index.
 */
#include "app/pessoa/JanelaPessoa.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "app/Janela.h"
#include "app/Portal.h"
#include "app/pessoa/Regras.h"
#include "danfe/Danfe.h"
#include "dfe/Desfecho.h"
#include "dfe/Guarda.h"
#include "dfe/Segredos.h"
#include "dfe/Token.h"
#include "dfe/Sincronizacao.h"
#include "dfe/Transporte.h"
#include "index/Indice.h"
#include "util/Win1252.h"

namespace {

// Runs a file chooser in Portuguese and gives the absolute path chosen, or an
// empty text when it was cancelled.
QString EscolherNoDialogo(QFileDialog& dialogo, const std::string& linha) {
  dialogo.setLabelText(QFileDialog::Accept, QStringLiteral("Escolher"));
  dialogo.setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
  // Any result other than Accepted, including closing the dialog by its frame, counts as a cancel
  // and gives the empty text that every caller checks for.
  if (ExecutarDialogo(dialogo, linha) != QDialog::Accepted) return {};
  const QStringList escolhidos = dialogo.selectedFiles();
  // Both callers set a mode that lets only one entry be chosen, so the first selected file is the
  // whole answer; it is made absolute before it is stored or shown.
  return escolhidos.isEmpty() ? QString() : QFileInfo(escolhidos.first()).absoluteFilePath();
}

// Where the person's choices are kept: the certificate's path (never its
// password) and the output folder.
QString ArquivoPreferencias() {
  // On a Linux desktop GenericConfigLocation is usually $HOME/.config, which gives
  // $HOME/.config/salvexa/salvexa-nfe.conf; the INI format keeps the two keys "certificado" and
  // "pasta" as plain text.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/salvexa/salvexa-nfe.conf";
}

// The documents folder of the user's desktop (XDG user dirs), "NF-e" in it.
QString PastaPadrao() {
  QString documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // When Qt knows of no documents folder, the home folder is used instead, so the default becomes
  // $HOME/NF-e; the folder is not created here.
  if (documentos.isEmpty()) documentos = QDir::homePath();
  return QDir(documentos).filePath("NF-e");
}

// Every path that passes from a QString into the core goes through here in the local 8-bit
// encoding, and every path that comes back is read with fromLocal8Bit, so the two directions
// match.
std::string Local8(const QString& caminho) { return caminho.toLocal8Bit().toStdString(); }

std::string Data(std::chrono::system_clock::time_point instante) {
  // localtime_r fills a caller-owned struct instead of the shared static one, and the
  // day/month/year form needs ten characters plus the terminator, which fits in the 16-byte
  // buffer.
  const std::time_t t = std::chrono::system_clock::to_time_t(instante);
  std::tm tm{};
  localtime_r(&t, &tm);
  char texto[16];
  std::strftime(texto, sizeof texto, "%d/%m/%Y", &tm);
  return texto;
}

// Runs `acao` on the window's thread, unless the window is gone.
void NaJanela(TrabalhoPessoa& t, std::function<void(TJanelaPessoa&)> acao) {
  // The lock is held while the call is queued, so the destructor, which clears t.janela under the
  // same lock, cannot finish between the check and the post; the window is also the call's context
  // object, so Qt runs the lambda on the window's thread and drops it if the window is deleted
  // before the event is processed.
  std::lock_guard trava(t.trava);
  if (!t.janela) return;
  TJanelaPessoa* janela = t.janela;
  QMetaObject::invokeMethod(
      janela, [janela, acao = std::move(acao)] { acao(*janela); }, Qt::QueuedConnection);
}

QPushButton* NovoBotao(const QString& texto, QWidget* pai) {
  auto* b = new QPushButton(texto, pai);
  // An auto-default button becomes the one that Enter presses while it has focus; with this off,
  // Enter does nothing unless a shortcut such as Ctrl+Enter is set.
  b->setAutoDefault(false);
  return b;
}

constexpr int kPapelCaminho = Qt::UserRole;     // the saved original's path
constexpr int kPapelTitulo = Qt::UserRole + 1;  // a result line's first line: the key
// The key as plain text on the table's first cell; ChavesSelecionadas and the button that fetches
// the selected rows read it back to build their lists of keys.
constexpr int kPapelChave = Qt::UserRole + 2;
constexpr int kPapelResumo = Qt::UserRole + 3;  // only the summary, no acknowledgement sent yet
// Whether the note is cancelled; the DANFE button passes it to AbrirDanfe so that the PDF is drawn
// as cancelled.
constexpr int kPapelCancelada = Qt::UserRole + 4;

// The sequence numbers as numbers, for the progress bar (0 when not one).
long long Nsu(const std::string& texto) {
  long long n = 0;
  for (char c : texto) {
    // Any character that is not a digit makes the whole value 0, and once n passes 2^56 the next
    // step gives up with 0, so n*10+9 never overflows a long long; "000000000012345" gives 12345,
    // while "12a" and "" both give 0 (the empty text never enters the loop).
    if (c < '0' || c > '9' || n > (1LL << 56)) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

TJanelaPessoa::TJanelaPessoa(ConfiguracaoDFe config)
    : Config(std::move(config)),
      Preferencias(std::make_unique<QSettings>(ArquivoPreferencias(), QSettings::IniFormat)),
      Trabalho(std::make_shared<TrabalhoPessoa>()) {
  // No thread exists yet, so the pointer is set without taking the lock; NaJanela reads it through
  // this field from then on.
  Trabalho->janela = this;
  setObjectName("frmPessoa");
  setWindowTitle(Q(kTituloJanela));
  ArquivoCertificado = Preferencias->value("certificado").toString();
  Pasta = Preferencias->value("pasta").toString();
  // An empty or missing "pasta" key falls back to the default folder, which is not saved to the
  // preferences until the person chooses a folder.
  if (Pasta.isEmpty()) Pasta = PastaPadrao();
  // Pasta must be set before this call, because building the company's tab already loads that
  // folder's index; the labels that MostrarCertificado and MostrarPasta fill exist only after this
  // call.
  CriarComponentes();
  MostrarCertificado();
  MostrarPasta();
  resize(980, 640);
  // Centres the window on the screen's available area, which excludes panels; the move is skipped
  // when the window has no screen yet.
  if (const QScreen* tela = screen()) move(tela->availableGeometry().center() - rect().center());
}

TJanelaPessoa::~TJanelaPessoa() {
  // Clearing janela under the lock stops NaJanela from posting anything more. Setting cancelado
  // makes the worker's next network call throw and makes a pending question return false, and
  // notify_all wakes that wait. The TrabalhoPessoa itself lives on in the workers' shared
  // pointers.
  std::lock_guard trava(Trabalho->trava);
  Trabalho->janela = nullptr;
  Trabalho->cancelado = true;
  Trabalho->mudou.notify_all();
}

std::function<bool()> TJanelaPessoa::TrabalhoEmCurso() const {
  // The check captures the shared state rather than the window, so it still works after the window
  // is gone; it reports true from the moment a job starts until its worker's very last step.
  return [t = Trabalho] {
    std::lock_guard trava(t->trava);
    return t->emCurso;
  };
}

void TJanelaPessoa::CriarComponentes() {
  auto* principal = new QVBoxLayout(this);

  auto* grupoCertificado = new QGroupBox(Q("Certificado digital da empresa"), this);
  auto* linhaCertificado = new QHBoxLayout(grupoCertificado);
  auto* textos = new QVBoxLayout;
  lblCertificado = new QLabel(grupoCertificado);
  lblCertificado->setObjectName("lblCertificado");
  lblCertificado->setTextFormat(Qt::PlainText);  // the holder's name comes from the certificate
  lblCertificado->setWordWrap(true);
  lblAvisoCertificado = new QLabel(grupoCertificado);
  lblAvisoCertificado->setObjectName("lblAvisoCertificado");
  lblAvisoCertificado->setWordWrap(true);
  // The warning starts empty; MostrarCertificado shows it only when the certificate is close to
  // its expiry.
  lblAvisoCertificado->setStyleSheet("color: #b00000; font-weight: bold;");
  textos->addWidget(lblCertificado);
  textos->addWidget(lblAvisoCertificado);
  linhaCertificado->addLayout(textos, 1);
  btnCertificado = NovoBotao(Q("&Escolher certificado..."), grupoCertificado);
  auto* botoesCertificado = new QVBoxLayout;
  botoesCertificado->addWidget(btnCertificado);
  btnToken = NovoBotao(Q("Token ou cartão (A&3)..."_cp), grupoCertificado);
  btnToken->setToolTip(Q("Um certificado A3, num token USB ou cartão com leitor."_cp));
  botoesCertificado->addWidget(btnToken);
  // Unlike the other buttons, the token button is connected here, next to where it is made; Ocupar
  // enables and disables it separately from the others.
  QObject::connect(btnToken, &QPushButton::clicked, this, [this] { EscolherToken(); });
  botoesCertificado->addStretch(1);
  linhaCertificado->addLayout(botoesCertificado);
  principal->addWidget(grupoCertificado);

  auto* grupoPasta = new QGroupBox(Q("Pasta onde os arquivos são gravados"_cp), this);
  auto* linhaPasta = new QHBoxLayout(grupoPasta);
  lblPasta = new QLabel(grupoPasta);
  lblPasta->setObjectName("lblPasta");
  lblPasta->setTextFormat(Qt::PlainText);
  lblPasta->setTextInteractionFlags(Qt::TextSelectableByMouse);
  linhaPasta->addWidget(lblPasta, 1);
  btnPasta = NovoBotao(Q("&Alterar..."), grupoPasta);
  btnAbrirPasta = NovoBotao(Q("Abrir &pasta"), grupoPasta);
  linhaPasta->addWidget(btnPasta);
  linhaPasta->addWidget(btnAbrirPasta);
  principal->addWidget(grupoPasta);

  abas = new QTabWidget(this);
  auto* abaChaves = new QWidget;
  auto* colunaChaves = new QVBoxLayout(abaChaves);
  auto* rotulo =
      new QLabel(Q("Cole aqui uma ou mais chaves de acesso (44 caracteres cada; espaços, pontos e quebras de linha não "
                   "atrapalham):"_cp),
                 abaChaves);
  rotulo->setWordWrap(true);
  colunaChaves->addWidget(rotulo);
  edtChaves = new QPlainTextEdit(abaChaves);
  edtChaves->setObjectName("edtChaves");
  edtChaves->setTabChangesFocus(true);
  edtChaves->setPlaceholderText(Q("Por exemplo: 3526 1104 2520 1100 0110 5500 1000 0000 0110 0007 9196"));
  // The field is kept short so that the result list below gets most of the tab's height.
  edtChaves->setMaximumHeight(90);
  rotulo->setBuddy(edtChaves);
  colunaChaves->addWidget(edtChaves);
  auto* linhaBuscar = new QHBoxLayout;
  btnBuscar = NovoBotao(Q("&Buscar XML"), abaChaves);
  btnBuscar->setObjectName("btnBuscar");
  linhaBuscar->addWidget(btnBuscar);
  linhaBuscar->addStretch(1);
  colunaChaves->addLayout(linhaBuscar);
  lstResultados = new QListWidget(abaChaves);
  lstResultados->setObjectName("lstResultados");
  lstResultados->setWordWrap(true);
  lstResultados->setAlternatingRowColors(true);
  lstResultados->setSpacing(2);
  // Long messages wrap within the list's width instead of running off its side.
  lstResultados->setResizeMode(QListView::Adjust);
  lstResultados->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lstResultados->setTextElideMode(Qt::ElideNone);
  colunaChaves->addWidget(lstResultados, 1);
  auto* linhaAbrir = new QHBoxLayout;
  btnAbrirXml = NovoBotao(Q("Abrir &XML"), abaChaves);
  btnAbrirDanfe = NovoBotao(Q("Abrir &DANFE"), abaChaves);
  linhaAbrir->addWidget(btnAbrirXml);
  linhaAbrir->addWidget(btnAbrirDanfe);
  linhaAbrir->addStretch(1);
  colunaChaves->addLayout(linhaAbrir);
  abas->addTab(abaChaves, Q("Buscar por &chave"));

  auto* abaNotas = new QWidget;
  CriarAbaNotas(abaNotas);
  abas->addTab(abaNotas, Q("&Notas da empresa"));
  principal->addWidget(abas, 1);

  auto* rodape = new QHBoxLayout;
  lblSituacao = new QLabel(this);
  lblSituacao->setObjectName("lblSituacao");
  lblSituacao->setTextFormat(Qt::PlainText);
  lblSituacao->setWordWrap(true);  // a long outcome wraps instead of widening the window
  barra = new QProgressBar(this);
  barra->setMaximumWidth(220);
  // The bar stays hidden until Ocupar(true) shows it; each job sets the bar's range before calling
  // Ocupar.
  barra->hide();
  rodape->addWidget(lblSituacao, 1);
  rodape->addWidget(barra);
  principal->addLayout(rodape);

  QObject::connect(btnCertificado, &QPushButton::clicked, this, [this] { EscolherCertificado(); });
  QObject::connect(btnPasta, &QPushButton::clicked, this, [this] { EscolherPasta(); });
  QObject::connect(btnAbrirPasta, &QPushButton::clicked, this, [this] { AbrirPasta(); });
  QObject::connect(btnBuscar, &QPushButton::clicked, this, [this] { Buscar(); });
  // Ctrl+Enter in the keys' field searches, as Enter would in a one-line field.
  auto* buscar = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), edtChaves);
  // WidgetShortcut makes Ctrl+Enter search only while the keys' field has focus, so the shortcut
  // does not fire from the company's tab.
  buscar->setContext(Qt::WidgetShortcut);
  QObject::connect(buscar, &QShortcut::activated, this, [this] { Buscar(); });
  QObject::connect(btnAbrirXml, &QPushButton::clicked, this, [this] { AbrirXml(); });
  QObject::connect(lstResultados, &QListWidget::itemDoubleClicked, this, [this] { AbrirXml(); });
  // This and the later handler on the same signal each enable one button, and both use the same
  // rule: the current row must hold a saved original's path; after clear() the current item is
  // null and both buttons go off.
  QObject::connect(lstResultados, &QListWidget::currentItemChanged, this, [this] {
    const QListWidgetItem* item = lstResultados->currentItem();
    btnAbrirXml->setEnabled(item && !item->data(kPapelCaminho).toString().isEmpty());
  });
  QObject::connect(btnAbrirDanfe, &QPushButton::clicked, this, [this] {
    const QListWidgetItem* item = lstResultados->currentItem();
    if (item && !item->data(kPapelCaminho).toString().isEmpty())
      AbrirDanfe(item->data(kPapelCaminho).toString(), false);
  });
  // The DANFE button follows the same rule as the XML button above, so the two buttons are always
  // enabled together.
  QObject::connect(lstResultados, &QListWidget::currentItemChanged, this, [this] {
    const QListWidgetItem* item = lstResultados->currentItem();
    btnAbrirDanfe->setEnabled(item && !item->data(kPapelCaminho).toString().isEmpty());
  });
  // Both buttons start disabled because no row has a path yet; their handlers run only when the
  // current item changes.
  btnAbrirXml->setEnabled(false);
  btnAbrirDanfe->setEnabled(false);
  edtChaves->setFocus();
}

// ---- The certificate ----

void TJanelaPessoa::MostrarCertificado() {
  // The warning is cleared first, so a warning about an earlier certificate never stays on screen
  // after a change.
  lblAvisoCertificado->clear();
  lblAvisoCertificado->hide();
  if (CertificadoAberto) {
    const Certificado& c = *CertificadoAberto;
    // The label has three lines: the holder's name; the formatted CNPJ or CPF with the expiry
    // date; and the file name, or the token phrase when a token is used.
    lblCertificado->setText(Q(NomeDoTitular(c.titular) + "\n" + DocumentoFormatado(c.documento, c.cpf) + " - " +
                              std::string("válido até "_cp) + Data(c.validoAte)) +
                            "\n" + NomeDoArquivo());
    const long dias = DiasAte(c.validoAte, std::chrono::system_clock::now());
    // Days at or above kDiasAvisoValidade show no warning; 0 gives the "vence hoje" text, 1 gives
    // the singular "dia.", and any other count gives the plural "dias.".
    if (dias < kDiasAvisoValidade) {
      lblAvisoCertificado->setText(
          Q((dias == 0 ? std::string("Atenção: o certificado vence hoje."_cp)
                       : std::string("Atenção: o certificado vence em "_cp) + std::to_string(dias) +
                             (dias == 1 ? " dia." : " dias.")) +
            std::string(" Providencie a renovação com a autoridade certificadora; vencido, ele não serve mais para "
                        "buscar notas."_cp)));
      lblAvisoCertificado->show();
    }
    btnCertificado->setText(Q("&Trocar certificado..."));
  } else if (!ArquivoCertificado.isEmpty()) {
    lblCertificado->setText(
        ArquivoCertificado + "\n" +
        (NoToken() ? Q("O PIN será pedido na primeira busca."_cp) : Q("A senha será pedida na primeira busca."_cp)));
    btnCertificado->setText(Q("&Trocar certificado..."));
  } else {
    lblCertificado->setText(
        Q("Nenhum certificado escolhido. Escolha o arquivo do certificado A1 da empresa (.pfx ou .p12); "
          "ele fica lembrado para as próximas vezes (a senha, nunca)."_cp));
    btnCertificado->setText(Q("&Escolher certificado..."));
  }
}

void TJanelaPessoa::EscolherCertificado() {
  // While a job is running, the certificate cannot be changed; the worker uses its own reference
  // to the certificate it started with.
  if (Ocupada) return;
  QFileDialog dialogo(this, Q("Escolha o certificado digital da empresa"));
  dialogo.setFileMode(QFileDialog::ExistingFile);
  dialogo.setNameFilters({Q("Certificado A1 (*.pfx *.p12 *.PFX *.P12)"), Q("Todos os arquivos (*)")});
  // The chooser opens in the folder of the previous certificate, or in the home folder the first
  // time.
  dialogo.setDirectory(ArquivoCertificado.isEmpty() ? QDir::homePath() : QFileInfo(ArquivoCertificado).path());
  const QString escolhido = EscolherNoDialogo(dialogo, "certificate chooser shown");
  activateWindow();
  if (escolhido.isEmpty()) return;
  // The choice holds for this session even when its password is not given
  // now; it is remembered once it has opened.
  ArquivoCertificado = escolhido;
  // Dropping the certificate that was open means that, if the new one fails to open,
  // CertificadoPronto will ask for this file again rather than keep using the old one.
  CertificadoAberto.reset();
  MostrarCertificado();
  AbrirCertificado(ArquivoCertificado);
}

bool TJanelaPessoa::AbrirCertificado(const QString& arquivo) {
  // Token URIs, whether picked in EscolherToken or read back from the preferences, take the PIN
  // path instead of the password loop below.
  if (EUriPkcs11(arquivo.toStdString())) return AbrirCertificadoDoToken(arquivo);
  // A file that is not there asks no password.
  if (!QFileInfo(arquivo).isFile()) {
    Mensagem(std::string("O arquivo do certificado não foi encontrado: "_cp) + W(arquivo) +
             std::string(". Escolha o certificado da empresa de novo."));
    // EscolherCertificado opens whatever is chosen next, so the result here is simply whether some
    // certificate ended up open; a cancel in the chooser gives false.
    EscolherCertificado();
    return bool(CertificadoAberto);
  }
  QString erro;
  // The loop repeats only after a wrong password; a cancel, a success or any other error leaves
  // it.
  while (true) {
    QInputDialog dialogo(this);
    dialogo.setWindowTitle(Q(kTituloJanela));
    dialogo.setInputMode(QInputDialog::TextInput);
    dialogo.setTextEchoMode(QLineEdit::Password);
    // On a retry, the refusal message is shown above the prompt, followed by a blank line.
    dialogo.setLabelText((erro.isEmpty() ? QString() : erro + "\n\n") + Q("Senha do certificado digital ") +
                         QFileInfo(arquivo).fileName() + ":");
    // File names and the core's messages are text, never markup.
    for (QLabel* rotulo : dialogo.findChildren<QLabel*>()) rotulo->setTextFormat(Qt::PlainText);
    dialogo.setOkButtonText("OK");
    dialogo.setCancelButtonText("Cancelar");
    dialogo.setMinimumWidth(380);
    const bool aceito = ExecutarDialogo(dialogo, "certificate password asked") == QDialog::Accepted;
    activateWindow();
    // The typed text is copied out and then the dialog's copy is cleared; the UTF-8 bytes and the
    // QString are filled with zeros once senha holds the password, so that only senha keeps it.
    QString texto = dialogo.textValue();
    dialogo.setTextValue(QString());
    // A cancel returns false without saving anything, and the certificate stays closed.
    if (!aceito) return false;
    QByteArray utf8 = texto.toUtf8();
    std::string senha(utf8.constData(), std::size_t(utf8.size()));
    utf8.fill('\0');
    texto.fill(QChar(0));
    try {
      auto certificado = std::make_shared<const Certificado>(
          CarregarCertificado(Local8(arquivo), senha, std::chrono::system_clock::now()));
      // The password is wiped right after loading, on this path and in the catch below, before
      // anything else can throw.
      Apagar(senha);
      CertificadoAberto = std::move(certificado);
      ArquivoCertificado = QFileInfo(arquivo).absoluteFilePath();
      // The path is saved only once it has opened, and the password never is; sync() writes the
      // file at once instead of waiting for QSettings to flush.
      Preferencias->setValue("certificado", ArquivoCertificado);
      Preferencias->sync();
      Informar("certificate opened");
      MostrarCertificado();
      return true;
    } catch (const ErroDFe& e) {
      Apagar(senha);
      const std::string motivo = e.what();
      // A wrong password gets another try; any other fault would fail the same way again.
      if (motivo.starts_with("Senha incorreta"_cp)) {
        Informar("wrong certificate password");
        erro = Q(motivo + " Digite a senha de novo.");
        continue;
      }
      Mensagem(motivo);
      return false;
    }
  }
}

QString TJanelaPessoa::NomeDoArquivo() const {
  return NoToken() ? Q("no token ou cartão (A3)"_cp) : QFileInfo(ArquivoCertificado).fileName();
}

// A token certificate is told apart from a file only by the "pkcs11:" prefix of the stored text.
bool TJanelaPessoa::NoToken() const { return ArquivoCertificado.startsWith("pkcs11:"); }

void TJanelaPessoa::EscolherToken() {
  if (Ocupada) return;
  std::vector<CertificadoNoToken> lista;
  try {
    // The PKCS#11 module comes from the configuration; a failure to load it or to list the
    // certificates comes back as an ErroDFe and is shown to the person.
    lista = ListarCertificadosDosTokens(Config.moduloPkcs11);
  } catch (const ErroDFe& e) {
    Mensagem(e.what());
    return;
  }
  if (lista.empty()) {
    Mensagem(
        "Nenhum certificado com CNPJ ou CPF foi encontrado nos tokens ou cartões conectados. Confira se o "
        "token está conectado e se o programa do leitor (o módulo PKCS#11) está instalado."_cp);
    return;
  }
  QStringList itens;
  // One line per certificate, in the same order as lista, so a line's position is also its index
  // in lista.
  for (const CertificadoNoToken& c : lista)
    itens << Q(NomeDoTitular(c.titular) + " - " + DocumentoFormatado(c.documento, c.cpf) + " - " +
               std::string("válido até "_cp) + Data(c.validoAte) + " - token " + c.token);
  QInputDialog dialogo(this);
  dialogo.setWindowTitle(Q(kTituloJanela));
  dialogo.setLabelText(Q("Certificado no token ou cartão (A3):"_cp));
  dialogo.setComboBoxItems(itens);
  dialogo.setComboBoxEditable(false);
  for (QLabel* rotulo : dialogo.findChildren<QLabel*>()) rotulo->setTextFormat(Qt::PlainText);
  dialogo.setOkButtonText("Escolher");
  dialogo.setCancelButtonText("Cancelar");
  const bool aceito = ExecutarDialogo(dialogo, "token certificate chooser shown") == QDialog::Accepted;
  activateWindow();
  // The choice is mapped back by its text; indexOf returns the first line equal to it, or -1 when
  // nothing matches, and that case returns below.
  const int escolhido = int(itens.indexOf(dialogo.textValue()));
  if (!aceito || escolhido < 0) return;
  // The token's URI takes the place of a file path from here on, which makes NoToken true.
  ArquivoCertificado = QString::fromStdString(lista[std::size_t(escolhido)].uri);
  CertificadoAberto.reset();
  MostrarCertificado();
  AbrirCertificado(ArquivoCertificado);
}

bool TJanelaPessoa::AbrirCertificadoDoToken(const QString& uri) {
  // A token locks after a few wrong PINs: each PIN typed is tried once, and a
  // refused one is told with what the token says of the tries left; the
  // person decides whether to try again.
  try {
    // The certificate is found on the token before any PIN is asked, so an unplugged token fails
    // here with the core's message and no prompt.
    Certificado certificado =
        ::AbrirCertificadoDoToken(uri.toStdString(), Config.moduloPkcs11, std::chrono::system_clock::now());
    std::string pin;
    // When PinNoLeitor says so, no PIN is asked in the window, and EntrarNoToken receives an empty
    // one.
    if (!PinNoLeitor(*certificado.token)) {
      QInputDialog dialogo(this);
      dialogo.setWindowTitle(Q(kTituloJanela));
      dialogo.setInputMode(QInputDialog::TextInput);
      dialogo.setTextEchoMode(QLineEdit::Password);
      dialogo.setLabelText(Q("PIN do token " + RotuloDoToken(*certificado.token) + ":"));
      // File names and the core's messages are text, never markup.
      for (QLabel* rotulo : dialogo.findChildren<QLabel*>()) rotulo->setTextFormat(Qt::PlainText);
      dialogo.setOkButtonText("OK");
      dialogo.setCancelButtonText("Cancelar");
      dialogo.setMinimumWidth(380);
      const bool aceito = ExecutarDialogo(dialogo, "token PIN asked") == QDialog::Accepted;
      activateWindow();
      QString texto = dialogo.textValue();
      dialogo.setTextValue(QString());
      if (!aceito) return false;
      QByteArray utf8 = texto.toUtf8();
      pin.assign(utf8.constData(), std::size_t(utf8.size()));
      utf8.fill('\0');
      texto.fill(QChar(0));
    }
    // Each PIN is tried once; a refusal throws ErroDFe, is shown below, and returns false without
    // another prompt.
    EntrarNoToken(certificado, pin);
    Apagar(pin);
    CertificadoAberto = std::make_shared<const Certificado>(std::move(certificado));
    // Only the URI is saved, never the PIN, and only once the login has succeeded.
    ArquivoCertificado = uri;
    Preferencias->setValue("certificado", ArquivoCertificado);
    Preferencias->sync();
    Informar("certificate opened");
    MostrarCertificado();
    return true;
  } catch (const ErroDFe& e) {
    Mensagem(e.what());
    return false;
  }
}

bool TJanelaPessoa::CertificadoPronto() {
  // There are three cases: a certificate that is already open is used as it is; with nothing
  // chosen the person is asked to choose one; otherwise the remembered file or URI is opened,
  // asking for its password or PIN.
  if (CertificadoAberto) return true;
  if (ArquivoCertificado.isEmpty()) {
    EscolherCertificado();
    return bool(CertificadoAberto);
  }
  return AbrirCertificado(ArquivoCertificado);
}

// ---- The folder ----

void TJanelaPessoa::MostrarPasta() { lblPasta->setText(QDir::toNativeSeparators(Pasta)); }

void TJanelaPessoa::EscolherPasta() {
  QFileDialog dialogo(this, Q("Escolha a pasta onde os arquivos serão gravados"_cp));
  dialogo.setFileMode(QFileDialog::Directory);
  dialogo.setOption(QFileDialog::ShowDirsOnly);
  // The folder itself, or the nearest one of its parents that is there (the
  // default NF-e folder is made only when first needed).
  QString inicio = Pasta;
  while (!QFileInfo(inicio).isDir() && QFileInfo(inicio).path() != inicio) inicio = QFileInfo(inicio).path();
  dialogo.setDirectory(QFileInfo(inicio).isDir() ? inicio : QDir::homePath());
  const QString escolhida = EscolherNoDialogo(dialogo, "folder chooser shown");
  activateWindow();
  if (escolhida.isEmpty()) return;
  Pasta = escolhida;
  // Only the folder chosen here is saved to the preferences; the default one never is.
  Preferencias->setValue("pasta", Pasta);
  Preferencias->sync();
  MostrarPasta();
  CarregarNotas();  // each folder has the index of its own files
}

QString TJanelaPessoa::PastaPronta() {
  // mkpath also succeeds when the folder already exists, and it creates any missing parents; a
  // folder that cannot be written to is refused as well.
  if (QDir().mkpath(Pasta) && QFileInfo(Pasta).isWritable()) return Pasta;
  Mensagem(std::string("Não foi possível criar ou gravar na pasta "_cp) + W(Pasta) +
           ". Escolha outra pasta em \"Alterar...\".");
  // An empty result means the message has already been shown; each caller just stops.
  return QString();
}

// ---- Keys ----

void TJanelaPessoa::Buscar() {
  if (Ocupada) return;
  // ChavesDoTexto takes the field's whole text, with any spacing or line breaks, and gives the
  // keys in the order they were typed.
  const std::vector<std::string> chaves = ChavesDoTexto(W(edtChaves->toPlainText()));
  if (chaves.empty()) {
    Mensagem("Cole no campo uma ou mais chaves de acesso de 44 caracteres e clique em \"Buscar XML\"."_cp);
    edtChaves->setFocus();
    return;
  }
  // The order matters: an empty field is refused before any password prompt, and the folder is
  // made only once the certificate is open.
  if (!CertificadoPronto()) return;
  const QString pasta = PastaPronta();
  if (pasta.isEmpty()) return;

  // Row i stands for chaves[i]; the worker refers to rows only by this index, so the list must not
  // be reordered while the job runs.
  lstResultados->clear();
  for (const std::string& chave : chaves) {
    auto* item = new QListWidgetItem(lstResultados);
    // A 44-character key is shown in groups; any other text that ChavesDoTexto gives back is shown
    // as it stands.
    item->setData(kPapelTitulo, Q(chave.size() == 44 ? ChaveEmGrupos(chave) : chave));
    item->setText(item->data(kPapelTitulo).toString() + "\n" + Q("Aguardando..."));
  }
  // One key tells no progress: the bar only shows that the work goes on.
  barra->setRange(0, chaves.size() == 1 ? 0 : int(chaves.size()));
  // With three keys, for example, the range is 0..3 and each finished key sets row+1, so the bar
  // ends at 3 of 3.
  barra->setValue(0);
  Ocupar(true, Q("Buscando "_cp) + QString::number(chaves.size()) +
                   (chaves.size() == 1 ? Q(" nota no Ambiente Nacional...") : Q(" notas no Ambiente Nacional...")));
  Informar("fetching " + std::to_string(chaves.size()) + " key(s)");

  // The worker gets its own copy of the options, with the folder set, so later changes in the
  // window do not reach a job that is already running.
  OpcoesConsulta opcoes = Config.consulta;
  opcoes.pastaSaida = Local8(pasta);
  {
    std::lock_guard trava(Trabalho->trava);
    // emCurso is set before the thread starts, so TrabalhoEmCurso is already true as soon as this
    // method returns.
    Trabalho->emCurso = true;
  }
  // The thread holds the shared state, never the window: the window may be
  // gone before the service answers.
  std::thread([t = Trabalho, opcoes = std::move(opcoes), transporte = Config.transporte,
               certificado = CertificadoAberto, chaves]() mutable {
    const auto relogio = [] { return std::chrono::system_clock::now(); };
    // The manifestation's question, asked in the window while the query waits.
    const auto perguntar = [&t, &certificado](bool confirmacao) {
      {
        std::lock_guard trava(t->trava);
        // The previous answer is cleared before the question is posted, so the wait below can only
        // end with this question's answer or with a cancel.
        t->resposta.reset();
      }
      NaJanela(*t, [c = certificado, confirmacao](TJanelaPessoa& j) {
        j.PerguntarCienciaParaOTrabalho(c->titular, c->documento, c->cpf, confirmacao);
      });
      std::unique_lock trava(t->trava);
      // The worker blocks until the window answers or is closed; a close sets cancelado and wakes
      // the wait, and the question then counts as refused.
      t->mudou.wait(trava, [&] { return t->resposta || t->cancelado; });
      return t->resposta.value_or(false) && !t->cancelado;
    };
    opcoes.pedirCiencia = [perguntar] { return perguntar(false); };
    opcoes.pedirConfirmacao = [perguntar] { return perguntar(true); };
    // A window that has closed sends nothing more and saves nothing.
    const auto cancelado = [&t] {
      std::lock_guard trava(t->trava);
      if (t->cancelado) throw ErroDFe(Desfecho::Comunicacao, "A busca foi interrompida.");
    };
    // Cancellation is checked before and after each SOAP call, so an answer that arrives after the
    // window has closed is dropped before the core can save it.
    const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
      cancelado();
      std::string resposta = PostarSoap(transporte, *certificado, url, acao, corpo);
      cancelado();
      return resposta;
    };
    for (std::size_t i = 0; i < chaves.size(); ++i) {
      {
        std::lock_guard trava(t->trava);
        // Cancellation is also checked between keys, so the keys not yet reached are never
        // queried.
        if (t->cancelado) break;
      }
      NaJanela(*t, [i](TJanelaPessoa& j) { j.MostrarBuscando(int(i)); });
      // The query runs entirely on the worker thread; its captured shared pointer keeps the
      // certificate alive even if the window closes meanwhile.
      const ResultadoConsulta r = ConsultarChave(opcoes, *certificado, chaves[i], postar, relogio);
      // The result is copied into the queued call, because r goes out of scope at the end of this
      // pass of the loop.
      NaJanela(*t, [i, chave = chaves[i], r](TJanelaPessoa& j) { j.MostrarResultado(int(i), chave, r); });
    }
    // The finishing call is posted before emCurso goes false, so TrabalhoEmCurso stays true until
    // the worker has nothing left to do.
    NaJanela(*t, [](TJanelaPessoa& j) { j.TrabalhoTerminado(); });
    std::lock_guard trava(t->trava);
    t->emCurso = false;
  }).detach();
}

void TJanelaPessoa::MostrarResultado(int linha, const std::string& chave, const ResultadoConsulta& resultado) {
  QListWidgetItem* item = lstResultados->item(linha);
  // The row may be gone if the list was cleared; the result is then dropped.
  if (!item) return;
  Informar("result: " + chave + ": " + NomeDesfecho(resultado.desfecho));
  const QString titulo = item->data(kPapelTitulo).toString();
  if (resultado.desfecho == Desfecho::Salvo || resultado.desfecho == Desfecho::JaSalvo) {
    // The path comes back from the core in the local 8-bit encoding; it is made absolute so that
    // opening it does not depend on the working folder.
    const QString caminho = QFileInfo(QString::fromLocal8Bit(resultado.caminho.c_str())).absoluteFilePath();
    item->setText(titulo + "\n" +
                  (resultado.desfecho == Desfecho::Salvo ? Q("XML original salvo: ")
                                                         : Q("XML original já estava salvo (nada foi pedido): "_cp)) +
                  QFileInfo(caminho).fileName());
    item->setData(kPapelCaminho, caminho);
    item->setForeground(QColor(0, 110, 0));
    // The first saved row becomes current only if nothing is current yet, which also enables the
    // Open buttons through their handlers.
    if (!lstResultados->currentItem()) lstResultados->setCurrentItem(item);
  } else {
    item->setText(titulo + "\n" + Q(resultado.mensagem));
    item->setForeground(QColor(170, 0, 0));
  }
  // For a single key the range is 0..0, so this value leaves the bar showing only that work is
  // going on.
  barra->setValue(linha + 1);
}

void TJanelaPessoa::MostrarBuscando(int linha) {
  if (QListWidgetItem* item = lstResultados->item(linha))
    item->setText(item->data(kPapelTitulo).toString() + "\n" + Q("Buscando no Ambiente Nacional..."));
}

void TJanelaPessoa::PerguntarCienciaParaOTrabalho(const std::string& titular, const std::string& documento, bool cpf,
                                                  bool confirmacao) {
  // This runs on the window's thread while the worker waits on mudou; the answer is stored and the
  // wait woken under the shared lock.
  const bool sim = PerguntarCiencia(this, titular, documento, cpf, confirmacao);
  activateWindow();
  std::lock_guard trava(Trabalho->trava);
  Trabalho->resposta = sim;
  Trabalho->mudou.notify_all();
}

void TJanelaPessoa::TrabalhoTerminado() {
  int salvos = 0;
  // A row counts as saved when it holds a path, whether the original was newly saved or was
  // already there.
  for (int i = 0; i < lstResultados->count(); ++i)
    if (!lstResultados->item(i)->data(kPapelCaminho).toString().isEmpty()) ++salvos;
  const int total = lstResultados->count();
  Ocupar(false, Q("Busca concluída: "_cp) + QString::number(salvos) + Q(" de ") + QString::number(total) +
                    (total == 1 ? Q(" nota salva em ") : Q(" notas salvas em ")) + QDir::toNativeSeparators(Pasta) +
                    ".");
  Informar("fetch done: " + std::to_string(salvos) + " of " + std::to_string(total) + " saved");
  // The index follows the files: the originals just saved show in the table.
  CarregarNotas();
}

void TJanelaPessoa::Ocupar(bool ocupada, const QString& situacao) {
  // Ocupada is the flag that every entry point checks first; disabling the controls just makes
  // that visible.
  Ocupada = ocupada;
  barra->setVisible(ocupada);
  for (QPushButton* b : {btnBuscar, btnCertificado, btnPasta, btnSincronizar, btnCiencia}) b->setEnabled(!ocupada);
  btnToken->setEnabled(!ocupada);
  edtChaves->setReadOnly(ocupada);
  // The filter is disabled as well, since CarregarNotas is skipped while busy and a change would
  // not show.
  cmbFiltro->setEnabled(!ocupada);
  lblSituacao->setText(situacao);
}

// ---- The company's invoices ----

void TJanelaPessoa::CriarAbaNotas(QWidget* aba) {
  auto* coluna = new QVBoxLayout(aba);
  auto* topo = new QHBoxLayout;
  btnSincronizar = NovoBotao(Q("&Sincronizar"), aba);
  btnSincronizar->setObjectName("btnSincronizar");
  btnSincronizar->setToolTip(
      Q("Pede ao Ambiente Nacional tudo o que foi destinado à empresa desde a última vez "
        "(até 90 dias)."_cp));
  topo->addWidget(btnSincronizar);
  auto* mostrar = new QLabel(Q("M&ostrar:"), aba);
  topo->addWidget(mostrar);
  cmbFiltro = new QComboBox(aba);
  cmbFiltro->setObjectName("cmbFiltro");
  mostrar->setBuddy(cmbFiltro);
  cmbFiltro->addItems({Q("todas as notas"), Q("só as sem XML (só o resumo)"_cp), Q("só as canceladas"_cp)});
  topo->addWidget(cmbFiltro);
  topo->addStretch(1);
  coluna->addLayout(topo);
  lblNotas = new QLabel(aba);
  lblNotas->setObjectName("lblNotas");
  lblNotas->setTextFormat(Qt::PlainText);
  lblNotas->setWordWrap(true);
  coluna->addWidget(lblNotas);
  // Six columns; only the first cell of each row carries the path, key, summary and cancelled
  // data.
  tabNotas = new QTableWidget(0, 6, aba);
  tabNotas->setObjectName("tabNotas");
  tabNotas->setHorizontalHeaderLabels(
      {Q("Emissão"_cp), Q("Emitente"), Q("Valor (R$)"), Q("Situação"_cp), Q("Manifestação"_cp), Q("Chave de acesso")});
  tabNotas->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabNotas->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabNotas->setAlternatingRowColors(true);
  tabNotas->verticalHeader()->hide();
  tabNotas->setWordWrap(false);
  tabNotas->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The issuer's name takes the spare width, and the other columns fit their contents.
  tabNotas->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  tabNotas->horizontalHeader()->setMinimumSectionSize(60);
  coluna->addWidget(tabNotas, 1);
  auto* rodape = new QHBoxLayout;
  btnNotaXml = NovoBotao(Q("Abrir X&ML"), aba);
  btnNotaDanfe = NovoBotao(Q("Abrir &DANFE"), aba);
  btnCiencia = NovoBotao(Q("&Registrar ciência..."_cp), aba);
  btnCiencia->setToolTip(
      Q("Registra a Ciência da Operação das notas selecionadas que só têm o resumo: o XML "
        "original vem numa próxima sincronização."_cp));
  auto* btnBuscarSelecionadas = NovoBotao(Q("&Buscar o XML das selecionadas"), aba);
  btnBuscarSelecionadas->setToolTip(
      Q("Pede pela chave o XML das notas selecionadas que ainda não o têm, como a aba \"Buscar por chave\" "
        "(com as mesmas perguntas antes de qualquer manifestação)."_cp));
  rodape->addWidget(btnNotaXml);
  rodape->addWidget(btnNotaDanfe);
  rodape->addStretch(1);
  rodape->addWidget(btnBuscarSelecionadas);
  rodape->addWidget(btnCiencia);
  QObject::connect(btnBuscarSelecionadas, &QPushButton::clicked, this, [this] {
    if (Ocupada) return;
    std::vector<std::string> chaves;
    // Only selected rows with no saved original are kept; their plain keys go into the keys'
    // field, and Buscar reads that field, so a search started this way works like one typed by
    // hand.
    for (const QModelIndex& i : tabNotas->selectionModel()->selectedRows())
      if (const QTableWidgetItem* item = tabNotas->item(i.row(), 0);
          item && item->data(kPapelCaminho).toString().isEmpty())
        chaves.push_back(item->data(kPapelChave).toString().toStdString());
    if (chaves.empty()) {
      Mensagem("Selecione na tabela as notas que ainda não têm o XML."_cp);
      return;
    }
    QString texto;
    for (const std::string& chave : chaves) texto += QString::fromStdString(chave) + "\n";
    edtChaves->setPlainText(texto);
    abas->setCurrentIndex(0);
    Buscar();
  });
  coluna->addLayout(rodape);
  btnNotaXml->setEnabled(false);
  btnNotaDanfe->setEnabled(false);
  QObject::connect(btnSincronizar, &QPushButton::clicked, this, [this] { Sincronizar(); });
  // Each change of filter reads the index again instead of hiding rows in the table.
  QObject::connect(cmbFiltro, &QComboBox::currentIndexChanged, this, [this] { CarregarNotas(); });
  QObject::connect(btnCiencia, &QPushButton::clicked, this, [this] { RegistrarCienciaDasSelecionadas(); });
  QObject::connect(btnNotaXml, &QPushButton::clicked, this, [this] {
    if (const QString xml = XmlSelecionado(); !xml.isEmpty()) Abrir(xml);
  });
  QObject::connect(btnNotaDanfe, &QPushButton::clicked, this, [this] {
    const int linha = tabNotas->currentRow();
    if (const QString xml = XmlSelecionado(); !xml.isEmpty())
      AbrirDanfe(xml, tabNotas->item(linha, 0)->data(kPapelCancelada).toBool());
  });
  QObject::connect(tabNotas, &QTableWidget::cellDoubleClicked, this, [this] {
    if (const QString xml = XmlSelecionado(); !xml.isEmpty()) Abrir(xml);
  });
  // The buttons follow the current row, however it was reached (mouse or keyboard).
  const auto atualizar = [this] {
    const bool xml = !XmlSelecionado().isEmpty();
    btnNotaXml->setEnabled(xml);
    btnNotaDanfe->setEnabled(xml);
  };
  // Selection changes and current-cell changes both refresh the buttons, since keyboard moves and
  // clicks do not always send the same signal.
  QObject::connect(tabNotas, &QTableWidget::itemSelectionChanged, this, atualizar);
  QObject::connect(tabNotas, &QTableWidget::currentCellChanged, this, atualizar);
  // The first load happens while the window is being built, so Pasta must already be set.
  CarregarNotas();
}

QString TJanelaPessoa::XmlSelecionado() const {
  const int linha = tabNotas->currentRow();
  // A row with no first cell, or no current row at all, gives an empty path, which keeps the
  // buttons off.
  if (linha < 0 || !tabNotas->item(linha, 0)) return QString();
  return tabNotas->item(linha, 0)->data(kPapelCaminho).toString();
}

std::vector<std::string> TJanelaPessoa::ChavesSelecionadas(bool soResumos) const {
  std::vector<std::string> chaves;
  for (const QModelIndex& i : tabNotas->selectionModel()->selectedRows()) {
    const QTableWidgetItem* item = tabNotas->item(i.row(), 0);
    // With soResumos set, only rows marked as summary-only with no manifestation yet are kept;
    // these are the rows that can receive the Ciência.
    if (item && (!soResumos || item->data(kPapelResumo).toBool()))
      chaves.push_back(item->data(kPapelChave).toString().toStdString());
  }
  return chaves;
}

void TJanelaPessoa::CarregarNotas() {
  // While the worker writes the index, the window does not open it too.
  if (Ocupada) return;
  // Sorting is turned off while the rows are filled, since with it on, setItem could move a row in
  // the middle of being filled.
  tabNotas->setSortingEnabled(false);
  tabNotas->setRowCount(0);
  // With no index file in the folder, the table stays empty and the label explains what
  // Sincronizar does.
  if (!QFileInfo(QDir(Pasta).filePath(kArquivoIndice)).isFile()) {
    lblNotas->setText(
        Q("Nenhuma sincronização nesta pasta ainda. \"Sincronizar\" pede ao Ambiente Nacional todas "
          "as notas destinadas à empresa (as dos últimos 90 dias, na primeira vez)."_cp));
    return;
  }
  std::vector<NotaIndexada> notas;
  try {
    const Indice indice(Local8(Pasta));
    // The combo's positions map to the filters: 1 means without the original, 2 means cancelled,
    // and any other position means all.
    const FiltroNotas filtro = cmbFiltro->currentIndex() == 1   ? FiltroNotas::SemOriginal
                               : cmbFiltro->currentIndex() == 2 ? FiltroNotas::Canceladas
                                                                : FiltroNotas::Todas;
    notas = indice.Notas(filtro);
  } catch (const std::exception& e) {
    lblNotas->setText(Q("Não foi possível ler o índice das notas ("_cp) + QString::fromLocal8Bit(e.what()) +
                      Q("); ele é refeito a partir dos arquivos na próxima sincronização."_cp));
    return;
  }
  const auto u = [](const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); };
  tabNotas->setRowCount(int(notas.size()));
  int semXml = 0, canceladas = 0;
  for (int linha = 0; linha < int(notas.size()); ++linha) {
    const NotaIndexada& n = notas[std::size_t(linha)];
    // A saved original is expected in the folder as the key followed by "-nfe.xml"; without one,
    // the path is empty, and the Open buttons and the "fetch selected" button treat the row as
    // having no XML.
    const QString xml = n.original ? QDir(Pasta).filePath(u(n.chave) + "-nfe.xml") : QString();
    // The two event codes the core uses for manifestations are named; no manifestation gives an
    // empty cell, and any other code is shown as its raw text.
    const QString manifestacao = n.manifestacao == "210200"   ? Q("Confirmação da Operação"_cp)
                                 : n.manifestacao.empty()     ? QString()
                                 : n.manifestacao == "210210" ? Q("Ciência da Operação"_cp)
                                                              : u(n.manifestacao);
    const QStringList colunas = {
        u(DataBrasileira(n.dhEmi)),
        u(n.nomeEmitente) + (n.emitente.empty() ? QString() : " (" + u(n.emitente) + ")"),
        u(ValorBrasileiro(n.valor)),
        u(NomeSituacao(n.situacao)) + (n.originalInvalido && !n.original ? Q(" (original não confere)"_cp) : QString()),
        manifestacao,
        u(ChaveEmGrupos(n.chave))};
    for (int c = 0; c < colunas.size(); ++c) {
      auto* item = new QTableWidgetItem(colunas[c]);
      if (c == 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (c == 1) item->setToolTip(colunas[c]);
      // Cancelled and denied invoices are coloured red in every column.
      if (n.situacao == SituacaoNota::Cancelada || n.situacao == SituacaoNota::Denegada)
        item->setForeground(QColor(170, 0, 0));
      tabNotas->setItem(linha, c, item);
    }
    QTableWidgetItem* primeiro = tabNotas->item(linha, 0);
    primeiro->setData(kPapelCaminho, xml);
    primeiro->setData(kPapelChave, u(n.chave));
    // Only summary-only rows with no manifestation get the summary mark, so an invoice whose
    // Ciência was already sent is not offered for it again.
    primeiro->setData(kPapelResumo, n.situacao == SituacaoNota::SomenteResumo && n.manifestacao.empty());
    primeiro->setData(kPapelCancelada, n.situacao == SituacaoNota::Cancelada);
    if (n.situacao == SituacaoNota::SomenteResumo) ++semXml;
    if (n.situacao == SituacaoNota::Cancelada) ++canceladas;
  }
  // The counts cover only the rows the filter lets through; for example, the "cancelled" filter
  // shows 0 without XML whenever no cancelled invoice is summary-only.
  lblNotas->setText(QString::number(notas.size()) + (notas.size() == 1 ? Q(" nota") : Q(" notas")) + Q(": ") +
                    QString::number(semXml) + Q(" sem o XML (só o resumo), "_cp) + QString::number(canceladas) +
                    (canceladas == 1 ? Q(" cancelada.") : Q(" canceladas.")));
  Informar("invoices listed: " + std::to_string(notas.size()));
}

void TJanelaPessoa::Sincronizar() {
  if (Ocupada) return;
  if (!CertificadoPronto()) return;
  const QString pasta = PastaPronta();
  if (pasta.isEmpty()) return;
  barra->setRange(0, 0);
  Ocupar(true, Q("Sincronizando com o Ambiente Nacional..."));
  Informar("sync started");
  OpcoesConsulta opcoes = Config.consulta;
  opcoes.pastaSaida = Local8(pasta);
  {
    std::lock_guard trava(Trabalho->trava);
    Trabalho->emCurso = true;
    // parar is cleared here because closeEvent sets it, and only this job hands it to the core.
    Trabalho->parar = false;
  }
  std::thread([t = Trabalho, opcoes = std::move(opcoes), transporte = Config.transporte,
               certificado = CertificadoAberto]() mutable {
    const auto relogio = [] { return std::chrono::system_clock::now(); };
    const auto cancelado = [&t] {
      std::lock_guard trava(t->trava);
      if (t->cancelado) throw ErroDFe(Desfecho::Comunicacao, std::string("A sincronização foi interrompida."_cp));
    };
    const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
      cancelado();
      std::string resposta = PostarSoap(transporte, *certificado, url, acao, corpo);
      cancelado();
      return resposta;
    };
    std::unique_ptr<Indice> indice;
    std::string problemaIndice;
    try {
      // The index is opened on the worker; if it cannot be opened, the problem is recorded and the
      // sync carries on and saves the files anyway.
      indice = std::make_unique<Indice>(opcoes.pastaSaida);
    } catch (const std::exception& e) {
      problemaIndice = e.what();
    }
    AcompanhamentoSincronizacao a;
    // Each saved document is added to the index as it arrives; the first failure records the
    // problem and drops the index for the rest of the run.
    a.aoSalvar = [&](const DocumentoSalvo& d) {
      if (!indice) return;
      try {
        indice->Registrar(d.descricao, d.caminho.filename().string(), d.nsu, d.invalido);
      } catch (const std::exception& e) {
        problemaIndice = e.what();
        indice.reset();
      }
    };
    // The index is finished at the end of each batch, so a run cut short keeps the batches already
    // done.
    a.aoConcluirLote = [&] {
      if (!indice) return;
      try {
        indice->Concluir();
      } catch (const std::exception& e) {
        problemaIndice = e.what();
        indice.reset();
      }
    };
    a.progresso = [&t](const ProgressoSincronizacao& p) {
      // Progress is copied into the queued call, since p belongs to the core and may change before
      // the window gets to it.
      NaJanela(*t, [p](TJanelaPessoa& j) { j.MostrarProgressoSincronizacao(long(p.documentos), p.ultNSU, p.maxNSU); });
    };
    // The core receives the address of the parar flag that closeEvent sets, so it can stop between
    // steps of the sync.
    a.cancelar = &t->parar;
    const ResultadoSincronizacao r = ::Sincronizar(opcoes, *certificado, postar, relogio, a);
    if (indice) {
      try {
        // Manifestations that the state records as sent are copied into the index, so the table's
        // column shows them; a failure here is ignored, as the next run will try again.
        indice->RegistrarManifestacoes(Guarda(opcoes.pastaEstado, certificado->documento).EventosEnviados());
      } catch (const std::exception&) {
      }
    }
    const auto n = [](std::size_t v) { return std::to_string(v); };
    const auto contar = [&n](std::size_t v, const char* um, const char* varios) {
      return n(v) + " " + (v == 1 ? um : varios);
    };
    // Appended part by part: clang 14 crashes on a long + chain that starts with a _cp literal.
    std::string texto("Sincronização: "_cp);
    texto.append(contar(r.originais, "original novo", "originais novos"))
        .append(", ")
        .append(contar(r.resumos, "resumo", "resumos"))
        .append(", ")
        .append(contar(r.eventos, "evento", "eventos"))
        .append(" (")
        .append(contar(r.cancelamentos, "cancelamento", "cancelamentos"))
        .append(").");
    // The core's warning comes after the counts, and its message follows only when the outcome is
    // not Salvo.
    if (!r.aviso.empty()) texto += " " + r.aviso;
    if (r.desfecho != Desfecho::Salvo) texto += " " + r.mensagem;
    if (!problemaIndice.empty())
      texto += std::string(" O índice das notas não pôde ser atualizado ("_cp) + win1252::DeUtf8(problemaIndice) +
               std::string("); ele é refeito a partir dos arquivos na próxima vez."_cp);
    // The log line and the summary are built on the worker, and both are used on the window's
    // thread.
    NaJanela(*t, [texto, falhou = r.desfecho != Desfecho::Salvo,
                  linha = std::string("sync done: ") + NomeDesfecho(r.desfecho) + ", " + n(r.Documentos()) +
                          " document(s)"](TJanelaPessoa& j) {
      Informar(linha);
      j.SincronizacaoTerminada(texto, falhou);
    });
    std::lock_guard trava(t->trava);
    t->emCurso = false;
  }).detach();
}

void TJanelaPessoa::MostrarProgressoSincronizacao(long documentos, const std::string& ultNSU,
                                                  const std::string& maxNSU) {
  const long long ult = Nsu(ultNSU), max = Nsu(maxNSU);
  // The bar switches to real numbers only when the maximum is positive, the current value is
  // within it, and the maximum fits an int (below 2^30); for example ultNSU "1200" with maxNSU
  // "5000" shows 1200 of 5000. Otherwise the bar stays in the busy mode that Sincronizar set.
  if (max > 0 && ult <= max && max < (1LL << 30)) {
    barra->setRange(0, int(max));
    barra->setValue(int(ult));
  }
  lblSituacao->setText(Q("Sincronizando: ") + QString::number(documentos) + Q(" documentos recebidos (NSU ") +
                       QString::number(ult) + Q(" de ") + QString::number(max) + Q(")..."));
  Informar("sync progress: " + std::to_string(documentos) + " document(s), ultNSU " + ultNSU + " of " + maxNSU);
}

void TJanelaPessoa::SincronizacaoTerminada(const std::string& mensagem, bool falhou) {
  Ocupar(false, Q(mensagem));
  // A failure turns the status red; the style is cleared otherwise, so a red from an earlier job
  // does not stay.
  lblSituacao->setStyleSheet(falhou ? "color: #b00000;" : "");
  CarregarNotas();
}

void TJanelaPessoa::RegistrarCienciaDasSelecionadas() {
  if (Ocupada) return;
  // Only selected summary-only rows without a manifestation are taken; other selected rows are
  // left out without a word.
  const std::vector<std::string> chaves = ChavesSelecionadas(true);
  if (chaves.empty()) {
    Mensagem("Selecione na tabela as notas que só têm o resumo (situação \"só resumo\", sem manifestação)."_cp);
    return;
  }
  if (!CertificadoPronto()) return;
  const Certificado& c = *CertificadoAberto;
  // The question is asked once for all the selected rows, with their count; a "no" sends nothing.
  if (!PerguntarCiencia(this, c.titular, c.documento, c.cpf, false, int(chaves.size()))) {
    activateWindow();
    return;
  }
  activateWindow();
  std::vector<ResumoPendente> pendentes;
  // The deadline is checked against the summary's authorisation time, kept in the index.
  try {
    const Indice indice(Local8(Pasta));
    // Each selected key found among the index's invoices without an original goes with its
    // authorisation time; keys not found there are dropped.
    for (const NotaIndexada& n : indice.Notas(FiltroNotas::SemOriginal))
      if (std::find(chaves.begin(), chaves.end(), n.chave) != chaves.end()) pendentes.push_back({n.chave, n.dhRecbto});
  } catch (const std::exception& e) {
    Mensagem(std::string("Não foi possível ler o índice das notas: "_cp) + win1252::DeUtf8(e.what()));
    return;
  }
  barra->setRange(0, 0);
  Ocupar(true, Q("Registrando a ciência da operação..."_cp));
  OpcoesConsulta opcoes = Config.consulta;
  opcoes.pastaSaida = Local8(Pasta);
  {
    std::lock_guard trava(Trabalho->trava);
    Trabalho->emCurso = true;
  }
  std::thread([t = Trabalho, opcoes = std::move(opcoes), transporte = Config.transporte,
               certificado = CertificadoAberto, pendentes]() {
    const auto relogio = [] { return std::chrono::system_clock::now(); };
    // Cancellation is checked only before each call here, so an answer already on its way is still
    // handled by the core.
    const Postar postar = [&](const std::string& url, const std::string& acao, const std::string& corpo) {
      {
        std::lock_guard trava(t->trava);
        if (t->cancelado) throw ErroDFe(Desfecho::Comunicacao, "O registro foi interrompido.");
      }
      return PostarSoap(transporte, *certificado, url, acao, corpo);
    };
    const ResultadoCiencia r = RegistrarCienciaDaEntrada(opcoes, *certificado, pendentes, postar, relogio);
    try {
      // The sent events are copied into the index so that the rows lose their summary mark; a
      // failure leaves the index as it was.
      Indice(opcoes.pastaSaida)
          .RegistrarManifestacoes(Guarda(opcoes.pastaEstado, certificado->documento).EventosEnviados());
    } catch (const std::exception&) {
    }
    std::string texto("Ciência da Operação registrada para "_cp);
    texto.append(std::to_string(r.registradas.size()))
        .append(r.registradas.size() == 1 ? " nota" : " notas")
        .append("; o XML original vem numa próxima sincronização."_cp);
    if (!r.foraDoPrazo.empty())
      texto += " " + std::to_string(r.foraDoPrazo.size()) +
               std::string(
                   " já passaram do prazo da ciência (10 dias da autorização): só uma manifestação "
                   "conclusiva libera o XML; nada foi enviado para elas."_cp);
    // Each failure adds its key and the core's message to the single status line.
    for (const auto& [chave, mensagem] : r.falhas) texto += " " + chave + ": " + mensagem;
    NaJanela(*t, [texto, falhou = !r.falhas.empty(),
                  linha = "acknowledgements: " + std::to_string(r.registradas.size()) + " sent, " +
                          std::to_string(r.foraDoPrazo.size()) + " past the deadline, " +
                          std::to_string(r.falhas.size()) + " failed"](TJanelaPessoa& j) {
      Informar(linha);
      // The same finishing method as the sync is used: it unlocks the window, colours a failure,
      // and reloads the table.
      j.SincronizacaoTerminada(texto, falhou);
    });
    std::lock_guard trava(t->trava);
    t->emCurso = false;
  }).detach();
}

void TJanelaPessoa::AbrirDanfe(const QString& xml, bool cancelada) {
  const std::string nome = W(QFileInfo(xml).fileName());
  try {
    danfe::OpcoesDanfe opcoes;
    opcoes.cancelada = cancelada;
    // The PDF is written by the DANFE library, which returns its path; the desktop then opens that
    // file.
    const std::filesystem::path pdf = danfe::GravarDanfe(Local8(xml), {}, opcoes);
    Abrir(QString::fromLocal8Bit(pdf.string().c_str()));
  } catch (const danfe::ErroDanfe& e) {  // its message is the core's (Windows-1252)
    Mensagem(std::string("Não foi possível gerar o DANFE de "_cp) + nome + ": " + e.what());
  } catch (const std::exception& e) {
    // Other exceptions carry text in the local encoding, so it is read with fromLocal8Bit before
    // it joins the message.
    Mensagem(std::string("Não foi possível gerar o DANFE de "_cp) + nome + ": " + W(QString::fromLocal8Bit(e.what())));
  }
}

// ---- Opening with the desktop's applications ----

void TJanelaPessoa::AbrirXml() {
  const QListWidgetItem* item = lstResultados->currentItem();
  // No current row, or a row without a saved original, opens nothing.
  const QString caminho = item ? item->data(kPapelCaminho).toString() : QString();
  if (!caminho.isEmpty()) Abrir(caminho);
}

void TJanelaPessoa::AbrirPasta() {
  // The folder is created first if needed, so "Abrir pasta" works even before the first search.
  const QString pasta = PastaPronta();
  if (!pasta.isEmpty()) Abrir(pasta);
}

void TJanelaPessoa::Abrir(const QString& caminho) {
  Informar("opening " + caminho.toStdString());
  // startDetached returns false only when xdg-open could not be started; a failure inside the
  // opened application is not reported here.
  if (!QProcess::startDetached("xdg-open", {caminho}))
    Mensagem(std::string("Não foi possível abrir "_cp) + W(caminho) +
             std::string(": o programa xdg-open (pacote xdg-utils) não foi encontrado."_cp));
}

// ---- The window ----

void TJanelaPessoa::Mensagem(std::string_view textoWin1252) {
  // Focus comes back to this window after the message box closes.
  MostrarMensagem(this, textoWin1252);
  activateWindow();
}

void TJanelaPessoa::closeEvent(QCloseEvent* evento) {
  {
    std::lock_guard trava(Trabalho->trava);
    // Both flags are set together: cancelado stops searches and Ciência runs at their next network
    // call, and parar is the flag the sync core watches; notify_all releases a worker waiting for
    // an answer.
    Trabalho->cancelado = true;
    Trabalho->parar = true;
    Trabalho->mudou.notify_all();
  }
  evento->accept();
  // A dialog still open (a password, a question) would keep the program
  // running without its window: every event loop ends.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
