// Loading the company's A1 certificate: where the CNPJ/CPF comes from, the
// legacy encryption, and each way a file can be refused.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "CertificadoPki.h"
#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;
// A little after the certificates are made: openssl starts their validity at
// the second they are made, which may come after this process started.
const auto kAgora = std::chrono::system_clock::now() + 1min;
const std::string kSenha = "senha de teste 1";
const std::string kCnpj = "11222333000181";

std::string MensagemDoErro(const std::string& arquivo, const std::string& senha,
                           std::chrono::system_clock::time_point agora = kAgora) {
  try {
    CarregarCertificado(arquivo, senha, agora);
  } catch (const ErroDFe& e) {
    EXPECT_EQ(e.desfecho(), Desfecho::Certificado);
    return win1252::ParaUtf8(e.what());
  }
  ADD_FAILURE() << "no error for " << arquivo;
  return "";
}

class CertificadoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new teste::PastaTemporaria;
    // The common name carries other digits: the CNPJ must come from the alternative name.
    ecnpj_ =
        teste::CriarPfx(*pasta_, "ecnpj", "EMPRESA TESTE LTDA:99888777000166", teste::OutrosNomesEcnpj(kCnpj), kSenha);
  }
  static void TearDownTestSuite() { delete pasta_; }
  static inline teste::PastaTemporaria* pasta_ = nullptr;
  static inline std::string ecnpj_;
};

TEST_F(CertificadoTest, ECnpjGivesTheCnpjOfTheAlternativeNameAndTheKey) {
  const Certificado c = CarregarCertificado(ecnpj_, kSenha, kAgora);
  EXPECT_EQ(c.documento, kCnpj);
  EXPECT_FALSE(c.cpf);
  EXPECT_EQ(c.titular, "EMPRESA TESTE LTDA:99888777000166");
  EXPECT_GT(c.validoAte, kAgora + 29 * 24h);
  EXPECT_LT(c.validoAte, kAgora + 31 * 24h);
  std::ifstream pem(*pasta_ / "ecnpj.pem");
  std::stringstream esperado;
  esperado << pem.rdbuf();
  EXPECT_EQ(c.certificadoPem, esperado.str());
  EXPECT_TRUE(c.chave);                                                  // the key object, never its text
  EXPECT_EQ(static_cast<unsigned char>(c.certificadoDer.at(0)), 0x30u);  // a DER SEQUENCE
}

TEST_F(CertificadoTest, LegacyEncryptionLoads) {
  const std::string legado =
      teste::CriarPfx(*pasta_, "legado", "EMPRESA LEGADA", teste::OutrosNomesEcnpj(kCnpj), kSenha, "-legacy");
  // It really is RC2-40: what OpenSSL 3 refuses without the legacy provider.
  teste::Executar("openssl pkcs12 -info -noout -legacy -in '" + legado + "' -passin 'pass:" + kSenha +
                  "' 2>&1 | grep -q 'pbeWithSHA1And40BitRC2-CBC'");
  const Certificado c = CarregarCertificado(legado, kSenha, kAgora);
  EXPECT_EQ(c.documento, kCnpj);
  // And the modern file still loads afterwards: the legacy provider was not left as the default.
  EXPECT_EQ(CarregarCertificado(ecnpj_, kSenha, kAgora).documento, kCnpj);
}

TEST_F(CertificadoTest, ECpfGivesTheCpfAfterTheBirthDate) {
  const std::string ecpf = teste::CriarPfx(
      *pasta_, "ecpf", "FULANO DE TAL:98765432100",
      {{"2.16.76.1.3.1", "0101198012345678909000000000000000000000000SSPSP"}, {"2.16.76.1.3.6", "000000000000"}},
      kSenha);
  const Certificado c = CarregarCertificado(ecpf, kSenha, kAgora);
  EXPECT_EQ(c.documento, "12345678909");
  EXPECT_TRUE(c.cpf);
}

TEST_F(CertificadoTest, EachRefusalHasItsOwnMessage) {
  const std::string semNome = teste::CriarPfx(*pasta_, "semnome", "SEM DOCUMENTO:11222333000181", {}, kSenha);
  const std::string semChave =
      teste::CriarPfx(*pasta_, "semchave", "SEM CHAVE", teste::OutrosNomesEcnpj(kCnpj), kSenha, "-nokeys");
  const std::string texto = *pasta_ / "texto.pfx";
  std::ofstream(texto) << "isto não é um certificado\n";
  struct Caso {
    std::string arquivo, senha;
    std::chrono::system_clock::time_point agora;
    std::string trecho;
  } casos[] = {
      {ecnpj_, "outra senha", kAgora, "Senha incorreta"},
      {ecnpj_, "", kAgora, "Senha incorreta"},
      {texto, kSenha, kAgora, "não é um certificado A1"},
      {*pasta_ / "nao-existe.pfx", kSenha, kAgora, "Não foi possível abrir o arquivo"},
      {ecnpj_, kSenha, kAgora + 60 * 24h, "venceu em"},
      {ecnpj_, kSenha, kAgora - 2 * 24h, "só vale a partir de"},
      {semNome, kSenha, kAgora, "não traz CNPJ nem CPF"},
      {semChave, kSenha, kAgora, "não contém a chave privada"},
  };
  for (const Caso& caso : casos) {
    const std::string mensagem = MensagemDoErro(caso.arquivo, caso.senha, caso.agora);
    EXPECT_NE(mensagem.find(caso.trecho), std::string::npos) << caso.arquivo << ": " << mensagem;
  }
}

TEST_F(CertificadoTest, ExpiredMessageNamesTheHolderAndTheDate) {
  const std::string mensagem = MensagemDoErro(ecnpj_, kSenha, kAgora + 365 * 24h);
  EXPECT_NE(mensagem.find("EMPRESA TESTE LTDA"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find("/20"), std::string::npos) << mensagem;
}

TEST(CertificadoReal, CnpjOfARealECnpjComesFromTheAlternativeName) {
  std::ifstream f(SALVEXA_SOURCE_DIR "/tests/dfe/dados/ecnpj_A1_certisign_2016_expired_public.pem");
  std::stringstream pem;
  pem << f.rdbuf();
  const Certificado c = DescreverCertificadoPem(pem.str());
  EXPECT_EQ(c.documento, "58716523000119");
  EXPECT_FALSE(c.cpf);
  EXPECT_EQ(c.titular, "FIMATEC TEXTIL LTDA");                               // no digits in this profile's CN at all
  EXPECT_EQ(std::chrono::system_clock::to_time_t(c.validoAte), 1493078399);  // 2017-04-24 23:59:59 UTC
}

}  // namespace

#include "dfe/Mensagens.h"
#include "dfe/Xml.h"

namespace {

// The alphanumeric CNPJ is read as characters (capitals kept, lower case made
// capital) and asks with a request the 2026 package takes; a malformed one is refused.
TEST(CertificadoAlfanumerico, LidoComoCaracteresEPedidoValido) {
  const teste::PastaTemporaria pasta;
  const std::string xsd104 = SALVEXA_SOURCE_DIR "/data/xsd/distdfe/PL_NFeDistDFe_104/distDFeInt_v1.01.xsd";
  const std::string xsd101 = SALVEXA_SOURCE_DIR "/data/xsd/distdfe/distDFeInt_v1.01.xsd";
  const std::string chave = "35260712ABC34501DE35550010000001231123456787";
  struct Caso {
    const char* noCertificado;
    const char* lido;  // empty: refused
  };
  const Caso casos[] = {{"12ABC34501DE35", "12ABC34501DE35"},
                        {"12abc34501de35", "12ABC34501DE35"},
                        {"PC3D315K000193", "PC3D315K000193"},
                        {"12ABC34501DE36", ""},   // check digit
                        {"12ABC34501DEA5", ""}};  // letters only in the first 12
  int n = 0;
  for (const Caso& c : casos) {
    const std::string nome = "alfa" + std::to_string(n++);
    const std::string pfx =
        teste::CriarPfx(pasta, nome, "EMPRESA ALFA", teste::OutrosNomesEcnpj(c.noCertificado), kSenha);
    if (!*c.lido) {
      EXPECT_NE(MensagemDoErro(pfx, kSenha).find("malformado"), std::string::npos) << c.noCertificado;
      continue;
    }
    const Certificado cert = CarregarCertificado(pfx, kSenha, kAgora);
    EXPECT_EQ(cert.documento, c.lido);
    EXPECT_FALSE(cert.cpf);
    const std::string pedido = MontarConsultaChave(Ambiente::Producao, cert.documento, cert.cpf, chave);
    EXPECT_NE(pedido.find(std::string("<CNPJ>") + c.lido + "</CNPJ>"), std::string::npos);
    EXPECT_EQ(dfexml::ErrosDeEsquema(pedido, "distDFeInt", xsd104), "") << c.lido;
    EXPECT_NE(dfexml::ErrosDeEsquema(pedido, "distDFeInt", xsd101), "") << "the 2025 package took letters";
  }
}

}  // namespace
