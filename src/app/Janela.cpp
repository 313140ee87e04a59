/*
 * Helpers shared by the windows. Q and W convert between Windows-1252 text and Qt strings through
 * UTF-8, and Informar writes escaped lines to standard error. Painel, Rotulo, Botao and Componente
 * place widgets at fixed coordinates, and PrepararJanela lays out the fixed main window with them.
 * PerguntarCiencia and MostrarMensagem build Windows-1252 text, show it as plain text and run it
 * through ExecutarDialogo, which writes the dialog's UTF-8 line to standard error once.
 */
#include "app/Janela.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <functional>
#include <iostream>
#include <utility>

#include "app/Portal.h"
#include "app/pessoa/Regras.h"
#include "util/TextoSeguro.h"
#include "util/Win1252.h"

QString Q(std::string_view textoWin1252) { return QString::fromStdString(win1252::ParaUtf8(textoWin1252)); }
std::string W(const QString& texto) { return win1252::DeUtf8(texto.toStdString()); }

void Informar(std::string_view texto) { std::cerr << "salvexa-nfe: " << EscaparControles(texto) << std::endl; }

QFrame* Painel(QWidget* pai, const char* nome, int x, int y, int w, int h) {
  auto* p = new QFrame(pai);
  p->setObjectName(nome);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(QFrame::Raised);
  p->setGeometry(x, y, w, h);
  return p;
}

QLabel* Rotulo(QWidget* pai, const char* nome, int x, int y, std::string_view textoWin1252) {
  auto* l = new QLabel(Q(textoWin1252), pai);
  l->setObjectName(nome);
  l->move(x, y);
  // adjustSize makes the label as large as its text, so callers give only its position.
  l->adjustSize();
  return l;
}

QPushButton* Botao(QWidget* pai, const char* nome, int x, int y, const char* texto) {
  // Every button gets the same 76x27 size; only its position varies.
  auto* b = Componente<QPushButton>(pai, nome, x, y, 76, 27);
  b->setText(texto);
  return b;
}

QLineEdit* PrepararJanela(QWidget& janela) {
  janela.setObjectName("frmPrincipal");
  janela.setWindowTitle(Q(kTituloJanela));
  // The window is not deleted when closed, so whoever created it still owns it afterwards.
  janela.setAttribute(Qt::WA_DeleteOnClose, false);
  QFont fonte = janela.font();
  fonte.setPointSize(8);
  janela.setFont(fonte);
  QFrame* painel = Painel(&janela, "Panel2", 0, 0, 351, 101);
  Rotulo(painel, "Label1", 8, 8, "Chave de acesso da nota fiscal: ");
  auto* chave = Componente<QLineEdit>(painel, "edtChaveNFe", 8, 24, 329, 21);
  chave->setEnabled(false);
  // The size is fixed before centring, because the centre comes from rect(), which must already be
  // 642x151 for the window to land in the middle of the screen's available area.
  janela.setFixedSize(642, 151);
  if (const QScreen* tela = janela.screen()) janela.move(tela->availableGeometry().center() - janela.rect().center());
  return chave;
}

int ExecutarDialogo(QDialog& dialogo, const std::string& linha) {
  bool informada = false;
  const auto informar = [&] {
    // std::exchange sets the flag and returns its old value, so only the first caller writes the
    // line, whether that is the activation or the end of exec().
    if (!std::exchange(informada, true)) Informar(linha);
  };
  struct AoAtivar : QObject {
    std::function<void()> acao;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::WindowActivate) acao();
      // Returning false lets the activation reach the dialog as usual.
      return false;
    }
  } filtro;
  filtro.acao = informar;
  dialogo.installEventFilter(&filtro);
  const int resultado = dialogo.exec();
  // This covers a dialog that ended without ever being activated; when the activation already
  // wrote the line, this call does nothing.
  informar();
  // The filter is a local object, so it is taken off the dialog before it is destroyed on return.
  dialogo.removeEventFilter(&filtro);
  return resultado;
}

std::string DocumentoFormatado(const std::string& documento, bool cpf) {
  // Example: CPF 12345678901 becomes "CPF 123.456.789-01".
  if (cpf && documento.size() == 11)
    return "CPF " + documento.substr(0, 3) + "." + documento.substr(3, 3) + "." + documento.substr(6, 3) + "-" +
           documento.substr(9);
  // Example: CNPJ 11222333000181 becomes "CNPJ 11.222.333/0001-81".
  if (!cpf && documento.size() == 14)
    return "CNPJ " + documento.substr(0, 2) + "." + documento.substr(2, 3) + "." + documento.substr(5, 3) + "/" +
           documento.substr(8, 4) + "-" + documento.substr(12);
  // Any other length, including a CNPJ-sized value flagged as CPF, is shown unformatted after its
  // prefix.
  return (cpf ? "CPF " : "CNPJ ") + documento;
}

bool PerguntarCiencia(QWidget* janela, const std::string& titular, const std::string& documento, bool cpf,
                      bool confirmacao, int notas) {
  // Built by appending: clang 14 crashes on a `_cp` literal inside one long
  // expression of string additions.
  std::string texto;
  // Any count other than 1, zero included, gets the plural wording.
  if (notas != 1) {
    texto += "As ";
    texto += std::to_string(notas);
    texto += " notas selecionadas só têm o resumo"_cp;
  } else {
    texto += "O serviço entregou só o resumo desta NF-e"_cp;
  }
  // With confirmacao the text names event 210200 and the passed deadline, otherwise event 210210;
  // both branches continue with the holder's name and formatted document.
  if (confirmacao) {
    texto +=
        ", e o prazo da ciência da operação (10 dias após a autorização) já passou: agora só uma manifestação "
        "conclusiva libera o XML completo.\n\n"
        "Registrar a Confirmação da Operação (evento 210200)? Ela declara que as mercadorias ou serviços foram "
        "recebidos conforme a nota. É um ato fiscal registrado no Ambiente Nacional em nome de "_cp;
  } else {
    texto +=
        ": o XML completo só é liberado depois que o destinatário se manifesta sobre a operação.\n\n"
        "Registrar agora a Ciência da Operação (evento 210210)"_cp;
    if (notas != 1) texto += " de cada uma";
    texto += "? É um ato fiscal registrado no Ambiente Nacional em nome de "_cp;
  }
  texto += NomeDoTitular(titular);
  texto += " (";
  texto += DocumentoFormatado(documento, cpf);
  texto += "), assinado com o certificado digital.";
  if (notas != 1) {
    texto +=
        " As que passaram do prazo da ciência (10 dias da autorização) não recebem o evento. O XML vem numa "
        "próxima sincronização.\n\nNão: nenhum evento é enviado."_cp;
  } else {
    texto += " Em seguida o XML é pedido de novo.\n\nNão: nenhum evento é enviado e nenhum arquivo é gravado."_cp;
  }
  QMessageBox caixa(QMessageBox::Question, Q(kTituloJanela), Q(texto), QMessageBox::NoButton, janela);
  caixa.setTextFormat(Qt::PlainText);  // the holder's name comes from the certificate
  QPushButton* registrar = caixa.addButton(
      Q(confirmacao ? "&Sim, confirmar a operação"_cp : "&Sim, registrar a ciência"_cp), QMessageBox::YesRole);
  QPushButton* nao = caixa.addButton(Q("&Não"_cp), QMessageBox::NoRole);
  // A fiscal act is never the default: Enter and Esc say no.
  caixa.setDefaultButton(nao);
  caixa.setEscapeButton(nao);
  ExecutarDialogo(caixa, "question: " + win1252::ParaUtf8(texto));
  // ExecutarDialogo's result is ignored and the clicked button decides, so only a click on the yes
  // button returns true; Esc and Enter land on the no button.
  return caixa.clickedButton() == registrar;
}

void MostrarMensagem(QWidget* janela, std::string_view texto) {
  QMessageBox caixa(QMessageBox::NoIcon, Q(kTituloJanela), Q(texto), QMessageBox::Ok, janela);
  caixa.setTextFormat(Qt::PlainText);  // texts may carry what a page or a file name holds
  // The line gets the "message: " prefix and is converted to UTF-8, the form ExecutarDialogo
  // writes.
  ExecutarDialogo(caixa, "message: " + win1252::ParaUtf8(texto));
}
