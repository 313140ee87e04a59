#pragma once
// The window made for a person (salvexa-nfe --janela): the company's
// certificate chosen once and remembered, the folder where files go, keys
// pasted in any form and fetched with the certificate, the results opened
// with the desktop's own applications. Long work runs on a thread of its own,
// so the window always answers and can be closed at any moment.

#include <QString>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dfe/Certificado.h"
#include "dfe/Configuracao.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTabWidget;
class QTableWidget;
class QListWidget;
class TJanelaPessoa;

// What the window and its worker thread share. The thread reaches the window
// only through `janela`, under the lock, and never after the window is gone.
struct TrabalhoPessoa {
  std::mutex trava;
  std::condition_variable mudou;
  TJanelaPessoa* janela = nullptr;  // null once the window is gone
  bool cancelado = false;           // the window is closing: no further request, nothing saved
  bool emCurso = false;
  std::optional<bool> resposta;    // the person's answer to a question asked for the thread
  std::atomic<bool> parar{false};  // a sync ends after the reply in hand
};

class TJanelaPessoa : public QWidget {
 public:
  // `config`: the services' addresses, the trust and the usage guard's state
  // (the certificate of the environment is not used: the person chooses one).
  explicit TJanelaPessoa(ConfiguracaoDFe config);
  ~TJanelaPessoa() override;

  // Whether the worker thread is still at work; after the window has closed
  // it is abandoned with the process (a request cut short saves nothing).
  std::function<bool()> TrabalhoEmCurso() const;

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  void CriarComponentes();
  void MostrarCertificado();
  void MostrarPasta();

  // The certificate: chosen with a file chooser, opened with its password
  // (asked again after a wrong one); false when the person gave up.
  void EscolherCertificado();
  bool AbrirCertificado(const QString& arquivo);
  // A certificate on a token or smart card (A3): chosen from the list of the
  // tokens' certificates, opened with its PIN (remembered as its URI).
  void EscolherToken();
  bool AbrirCertificadoDoToken(const QString& uri);
  bool NoToken() const;
  QString NomeDoArquivo() const;
  bool CertificadoPronto();
  void EscolherPasta();
  // The output folder, made when missing; empty (and told) when it cannot be.
  QString PastaPronta();

  void Buscar();
  void MostrarBuscando(int linha);
  void MostrarResultado(int linha, const std::string& chave, const ResultadoConsulta& resultado);
  void PerguntarCienciaParaOTrabalho(const std::string& titular, const std::string& documento, bool cpf,
                                     bool confirmacao);
  void TrabalhoTerminado();
  void Ocupar(bool ocupada, const QString& situacao);

  // The company's invoices: the index of the output folder as a table, the
  // sync on the worker thread, the acknowledgement for the selected ones.
  void CriarAbaNotas(QWidget* aba);
  void CarregarNotas();
  void Sincronizar();
  void MostrarProgressoSincronizacao(long documentos, const std::string& ultNSU, const std::string& maxNSU);
  void SincronizacaoTerminada(const std::string& mensagem, bool falhou);
  void RegistrarCienciaDasSelecionadas();
  std::vector<std::string> ChavesSelecionadas(bool soResumos) const;
  QString XmlSelecionado() const;
  void AbrirDanfe(const QString& xml, bool cancelada);

  void AbrirXml();
  void AbrirPasta();
  // Opens a file or folder with the desktop's own application (xdg-open).
  void Abrir(const QString& caminho);

  void Mensagem(std::string_view textoWin1252);

  ConfiguracaoDFe Config;
  std::unique_ptr<QSettings> Preferencias;
  QString ArquivoCertificado;
  std::shared_ptr<const Certificado> CertificadoAberto;
  QString Pasta;
  std::shared_ptr<TrabalhoPessoa> Trabalho;
  bool Ocupada = false;

  // Children, owned by the window through Qt's parent chain.
  QLabel* lblCertificado = nullptr;
  QLabel* lblAvisoCertificado = nullptr;
  QPushButton* btnCertificado = nullptr;
  QPushButton* btnToken = nullptr;
  QLabel* lblPasta = nullptr;
  QPushButton* btnPasta = nullptr;
  QPushButton* btnAbrirPasta = nullptr;
  QTabWidget* abas = nullptr;
  QPlainTextEdit* edtChaves = nullptr;
  QPushButton* btnBuscar = nullptr;
  QListWidget* lstResultados = nullptr;
  QPushButton* btnAbrirXml = nullptr;
  QPushButton* btnAbrirDanfe = nullptr;
  QTableWidget* tabNotas = nullptr;
  QComboBox* cmbFiltro = nullptr;
  QPushButton* btnSincronizar = nullptr;
  QPushButton* btnCiencia = nullptr;
  QPushButton* btnNotaXml = nullptr;
  QPushButton* btnNotaDanfe = nullptr;
  QLabel* lblNotas = nullptr;
  QLabel* lblSituacao = nullptr;
  QProgressBar* barra = nullptr;
};
