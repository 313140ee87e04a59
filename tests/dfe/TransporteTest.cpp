// The transport's refusals that need no server; the exchange itself over
// mutual TLS is exercised against the stand-in of the service (e2e_dfe.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CertificadoPki.h"
#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Transporte.h"
#include "util/Win1252.h"

namespace {

// Posts a dummy SOAP call that must fail with a communication outcome and returns the message as
// UTF-8. If nothing is thrown it records a failure and returns an empty string, so the caller's
// find also fails.
std::string Falha(const OpcoesTransporte& opcoes, const std::string& url, const Certificado& certificado = {}) {
  try {
    PostarSoap(opcoes, certificado, url, "urn:acao", "<a/>");
  } catch (const ErroDFe& e) {
    EXPECT_EQ(e.desfecho(), Desfecho::Comunicacao) << e.what();
    return win1252::ParaUtf8(e.what());
  }
  ADD_FAILURE() << "no error for " << url;
  return "";
}

// A loopback port nobody listens on: bound, never listened to, and kept so.
class PortaFechada {
 public:
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
  // back. With no listen, connections to it are refused.
  PortaFechada() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Keeping the bound socket open for the object's lifetime stops the port from being handed to
    // anyone else meanwhile.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
  }
  // Releases the port only when the test ends.
  ~PortaFechada() { close(fd_); }
  int porta() const { return porta_; }
  // Connections are taken by the kernel and then never answered.
  void Escutar() { listen(fd_, 4); }

 private:
  int fd_;
  int porta_ = 0;
};

// The embedded roots must equal every .pem in data/ca, read in sorted path order, each followed by
// a newline.
TEST(Transporte, ShippedRootsAreTheRepositoryFilesInOrder) {
  std::vector<std::filesystem::path> arquivos;
  for (const auto& e : std::filesystem::directory_iterator(SALVEXA_SOURCE_DIR "/data/ca"))
    if (e.path().extension() == ".pem") arquivos.push_back(e.path());
  // Sorting fixes the order, since directory_iterator gives none.
  std::sort(arquivos.begin(), arquivos.end());
  std::string esperado;
  for (const auto& a : arquivos) {
    std::ifstream f(a);
    std::stringstream s;
    s << f.rdbuf();
    esperado += s.str() + "\n";
  }
  EXPECT_EQ(RaizesEmbutidas(), esperado);
  EXPECT_GE(arquivos.size(), 5u);  // GlobalSign R46, ISRG X1/X2, ICP-Brasil v10 at least
}

// Each case must fail without a server answering: a bad scheme, an unusable extra CA, or a refused
// connection.
TEST(Transporte, RefusedBeforeAnyConnection) {
  const PortaFechada porta;
  const std::string local = "https://127.0.0.1:" + std::to_string(porta.porta()) + "/servico";
  OpcoesTransporte comCaInvalida;
  // An existing file that is not PEM, so the extra-CA error names SALVEXA_CA just as the missing
  // file does.
  comCaInvalida.caExtra = SALVEXA_SOURCE_DIR "/README.md";
  OpcoesTransporte comCaAusente;
  comCaAusente.caExtra = "/nao/existe/ca.pem";
  struct Caso {
    OpcoesTransporte opcoes;
    std::string url, trecho;
  } casos[] = {
      {{}, "http://127.0.0.1:" + std::to_string(porta.porta()) + "/servico", "precisa ser https://"},
      {{}, "file:///etc/passwd", "precisa ser https://"},
      {comCaInvalida, local, "SALVEXA_CA"},
      {comCaAusente, local, "SALVEXA_CA"},
      // A closed port: the cause, the next step, and the library's words at the end.
      {{}, local, "Sem conexão com o serviço em 127.0.0.1"},
      {{}, local, "confira a conexão com a internet ou o proxy"},
      {{}, local, "(Failed to connect"},
  };
  for (const Caso& caso : casos) {
    const std::string mensagem = Falha(caso.opcoes, caso.url);
    EXPECT_NE(mensagem.find(caso.trecho), std::string::npos) << caso.url << ": " << mensagem;
  }
}

TEST(Transporte, TimeLimitMessageIsReadable) {
  PortaFechada porta;
  // With listen the kernel accepts the connection, but nothing ever answers, so only the time
  // limit can end the call.
  porta.Escutar();
  teste::PastaTemporaria pasta;
  const Certificado certificado =
      CarregarCertificado(teste::CriarPfx(pasta, "ecnpj", "EMPRESA", teste::OutrosNomesEcnpj("11222333000181"), "s"),
                          "s", std::chrono::system_clock::now());
  OpcoesTransporte opcoes;
  // A one-second total bounds the wait so the test finishes quickly.
  opcoes.totalSegundos = 1;
  const std::string mensagem =
      Falha(opcoes, "https://127.0.0.1:" + std::to_string(porta.porta()) + "/servico", certificado);
  EXPECT_NE(mensagem.find("não respondeu a tempo"), std::string::npos) << mensagem;
}

}  // namespace
