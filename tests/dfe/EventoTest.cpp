#include "Falha.h"
#include "dfe/Evento.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Xml.h"

namespace fs = std::filesystem;
using std::chrono::sys_days;
using namespace std::chrono_literals;

namespace {

const std::string kDados = SALVEXA_SOURCE_DIR "/tests/dfe/dados/";
const std::string kXsdEvento = SALVEXA_SOURCE_DIR "/data/xsd/confrecebto/envConfRecebto_v1.00.xsd";
// The real acknowledgement of the test vector: key, author and time.
const std::string kChave = "35170349607369000156550010000229481398694060";
const auto kInstante = sys_days(std::chrono::year(2017) / 3 / 18) + 13h + 30min + 58s;

std::string Ler(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  EXPECT_TRUE(f) << caminho;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Gravar(const fs::path& caminho, const std::string& conteudo) {
  std::ofstream(caminho, std::ios::binary) << conteudo;
}

int Executar(const std::string& comando) {
  const int r = std::system(("(" + comando + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string Base64Sha1(const std::string& dados) {
  unsigned char resumo[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), resumo);
  return dfexml::CodificarBase64(std::string(reinterpret_cast<char*>(resumo), sizeof resumo));
}

// A test CA and a company certificate it issued, made by openssl once for the suite.
class Evento : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One per process: CTest runs each test as a process of its own, side by side.
    dir_ = fs::path(testing::TempDir()) / ("salvexa-evento-pki-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    ASSERT_EQ(Executar("cd '" + d +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                       " -subj '/CN=AC Teste Salvexa'"
                       " && openssl req -newkey rsa:2048 -nodes -keyout folha.key -out folha.csr"
                       " -subj '/CN=EMPRESA TESTE:69161982000108'"
                       " && openssl x509 -req -in folha.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                       " -out folha.pem && openssl x509 -in folha.pem -outform DER -out folha.der"),
              0);
    cert_.documento = "69161982000108";
    cert_.cpf = false;
    cert_.certificadoPem = Ler(dir_ / "folha.pem");
    cert_.chave = LerChavePem(Ler(dir_ / "folha.key"));
    cert_.certificadoDer = Ler(dir_ / "folha.der");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The xmlsec1 command's verdict on a signed envEvento, trusting only the test CA.
  static int VerificarComXmlsec1(const std::string& envEvento, const std::string& nome) {
    const fs::path arquivo = dir_ / nome;
    Gravar(arquivo, envEvento);
    return Executar("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem '" + (dir_ / "ca.pem").string() + "' '" +
                    arquivo.string() + "'");
  }

  static inline fs::path dir_;
  static inline Certificado cert_;
};

TEST_F(Evento, ValidoNoEsquemaParaCnpjECpfNosDoisAmbientes) {
  Certificado cpf = cert_;
  cpf.documento = "12345678909";
  cpf.cpf = true;
  for (const Certificado* c : {&cert_, &cpf})
    for (const Ambiente a : {Ambiente::Producao, Ambiente::Homologacao}) {
      const std::string env = MontarEnvEventoCiencia(a, *c, kChave, kInstante, "202308021955405");
      EXPECT_EQ(dfexml::ErrosDeEsquema(env, "envEvento", kXsdEvento), "") << c->documento;
      const dfexml::Documento doc = dfexml::LerXml(env);
      dfexml::No* inf = dfexml::Buscar(dfexml::Raiz(doc), dfexml::kNsNFe, "infEvento");
      EXPECT_EQ(dfexml::Texto(dfexml::Filho(inf, dfexml::kNsNFe, "tpAmb")), std::to_string(static_cast<int>(a)));
      EXPECT_EQ(dfexml::Texto(dfexml::Filho(inf, dfexml::kNsNFe, c->cpf ? "CPF" : "CNPJ")), c->documento);
    }

  // The check means something: a foreign description is refused.
  std::string env = MontarEnvEventoCiencia(Ambiente::Producao, cert_, kChave, kInstante, "1");
  env.replace(env.find("Ciencia da Operacao"), 19, "Ciência da Operação");
  EXPECT_NE(dfexml::ErrosDeEsquema(env, "envEvento", kXsdEvento).find("descEvento"), std::string::npos);
}

TEST_F(Evento, CamposEEnvelope) {
  const std::string envelope = MontarEventoCiencia(Ambiente::Producao, cert_, kChave, kInstante, "1");
  const std::string env = MontarEnvEventoCiencia(Ambiente::Producao, cert_, kChave, kInstante, "1");
  // RSA PKCS#1 v1.5 is deterministic: the envelope carries exactly this envEvento.
  EXPECT_NE(envelope.find("<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">" + env +
                          "</nfeDadosMsg>"),
            std::string::npos);
  EXPECT_EQ(envelope.find(">\n"), std::string::npos);

  const dfexml::Documento doc = dfexml::LerXml(envelope);
  dfexml::No* evento = dfexml::Buscar(dfexml::Raiz(doc), dfexml::kNsNFe, "evento");
  dfexml::No* inf = dfexml::Filho(evento, dfexml::kNsNFe, "infEvento");
  const auto campo = [&](const char* nome) { return dfexml::Texto(dfexml::Filho(inf, dfexml::kNsNFe, nome)); };
  EXPECT_EQ(dfexml::Atributo(inf, "Id"), "ID210210" + kChave + "01");
  EXPECT_EQ(campo("cOrgao"), "91");
  EXPECT_EQ(campo("chNFe"), kChave);
  EXPECT_EQ(campo("dhEvento"), "2017-03-18T10:30:58-03:00");
  EXPECT_EQ(campo("tpEvento"), "210210");
  EXPECT_EQ(campo("nSeqEvento"), "1");
  EXPECT_EQ(dfexml::Texto(dfexml::Buscar(inf, dfexml::kNsNFe, "descEvento")), "Ciencia da Operacao");

  // The signature is the last child of evento, on the certificate, without blanks.
  dfexml::No* assinatura = dfexml::Filho(evento, dfexml::kNsDSig, "Signature");
  ASSERT_NE(assinatura, nullptr);
  EXPECT_EQ(dfexml::Filhos(evento, dfexml::kNsDSig, "Signature").size(), 1u);
  EXPECT_EQ(env.rfind("</Signature></evento></envEvento>"), env.size() - 33);
  EXPECT_EQ(dfexml::Contar(assinatura, "X509Certificate"), 1u);
  EXPECT_EQ(dfexml::Texto(dfexml::Buscar(assinatura, dfexml::kNsDSig, "X509Certificate")),
            dfexml::CodificarBase64(cert_.certificadoDer));
  const std::string valor = dfexml::Texto(dfexml::Buscar(assinatura, dfexml::kNsDSig, "SignatureValue"));
  EXPECT_EQ(valor.size(), 344u);  // 2048 bits in base64, one line
  EXPECT_EQ(valor.find_first_of(" \r\n\t"), std::string::npos);
}

TEST_F(Evento, AssinaturaVerificadaPeloComandoXmlsec1) {
  const std::string env = MontarEnvEventoCiencia(Ambiente::Producao, cert_, kChave, kInstante, "1");
  EXPECT_EQ(VerificarComXmlsec1(env, "evento.xml"), 0);

  // The same command refuses a changed event and a signer outside the trusted CA.
  std::string alterado = env;
  alterado.replace(alterado.find("<tpAmb>1"), 8, "<tpAmb>2");
  EXPECT_NE(VerificarComXmlsec1(alterado, "alterado.xml"), 0);
  Certificado outro = cert_;
  ASSERT_EQ(Executar("cd '" + dir_.string() +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout outro.key -out outro.pem -days 2"
                     " -subj '/CN=Outra' && openssl x509 -in outro.pem -outform DER -out outro.der"),
            0);
  outro.chave = LerChavePem(Ler(dir_ / "outro.key"));
  outro.certificadoDer = Ler(dir_ / "outro.der");
  EXPECT_NE(VerificarComXmlsec1(MontarEnvEventoCiencia(Ambiente::Producao, outro, kChave, kInstante, "1"), "outro.xml"),
            0);
}

// The real acknowledgement rebuilt: its canonical infEvento and SignedInfo are
// the test vector's, byte for byte, and so is the digest.
TEST_F(Evento, FormaCanonicaIgualAoVetorDeTeste) {
  const std::string env = MontarEnvEventoCiencia(Ambiente::Producao, cert_, kChave, kInstante, "1");
  const std::string infEvento = Ler(kDados + "c14n/infEvento.c14n.bin");
  EXPECT_EQ(dfexml::CanonizarElemento(env, "infEvento"), infEvento);
  EXPECT_EQ(Base64Sha1(infEvento), "1Vki32HS6hFd/GMo6KZYBdP297s=");
  EXPECT_NE(env.find("<DigestValue>1Vki32HS6hFd/GMo6KZYBdP297s=</DigestValue>"), std::string::npos);
  EXPECT_EQ(dfexml::CanonizarElemento(env, "SignedInfo"), Ler(kDados + "c14n/SignedInfo.c14n.bin"));

  // The real event as the service holds it canonicalises to the same octets.
  EXPECT_EQ(dfexml::CanonizarElemento(Ler(kDados + "procEventoNFe_210210_real_from_docZip_NSU6776.xml"), "infEvento"),
            infEvento);
}

TEST(EventoData, HoraDeBrasilia) {
  const struct {
    std::chrono::system_clock::time_point instante;
    const char* esperado;
  } casos[] = {
      {kInstante, "2017-03-18T10:30:58-03:00"},
      {kInstante + 999ms, "2017-03-18T10:30:58-03:00"},
      {sys_days(std::chrono::year(2026) / 1 / 1) + 2h + 59min + 59s, "2025-12-31T23:59:59-03:00"},
      {sys_days(std::chrono::year(2024) / 3 / 1) + 2h, "2024-02-29T23:00:00-03:00"},
      {sys_days(std::chrono::year(2026) / 1 / 15) + 12h, "2026-01-15T09:00:00-03:00"},  // summer: no daylight saving
  };
  for (const auto& c : casos) EXPECT_EQ(DataHoraBrasilia(c.instante), c.esperado);
}

TEST_F(Evento, EntradasInvalidasRecusadas) {
  Certificado semChave = cert_;
  semChave.chave = LerChavePem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  Certificado cnpjCurto = cert_;
  cnpjCurto.documento = "6916198200010";
  const struct {
    const Certificado* cert;
    const char* chave;
    const char* lote;
    Desfecho desfecho;
    const char* citado;
  } casos[] = {
      {&cert_, "3517034960736900015655001000022948139869406", "1", Desfecho::ChaveInvalida,
       "3517034960736900015655001000022948139869406"},
      {&cert_, kChave.c_str(), "1234567890123456", Desfecho::EventoRejeitado, "1234567890123456"},
      {&cert_, kChave.c_str(), "", Desfecho::EventoRejeitado, "lote"},
      {&cnpjCurto, kChave.c_str(), "1", Desfecho::Certificado, "6916198200010"},
      {&semChave, kChave.c_str(), "1", Desfecho::Certificado, "chave privada"},
  };
  for (const auto& c : casos) {
    const auto [desfecho, mensagem] =
        Falha([&] { MontarEventoCiencia(Ambiente::Producao, *c.cert, c.chave, kInstante, c.lote); });
    EXPECT_EQ(desfecho, c.desfecho) << c.citado;
    EXPECT_NE(mensagem.find(c.citado), std::string::npos) << mensagem;
  }
}

// ---------------------------------------------------------------- replies

TEST(EventoResposta, LidaPorNamespaceEmQualquerEnvoltorio) {
  const std::string ret =
      "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote><tpAmb>1</tpAmb>"
      "<verAplic>AN_1.5.0</verAplic><cOrgao>91</cOrgao><cStat>128</cStat><xMotivo>Lote de evento processado</xMotivo>"
      "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>AN_1.5.0</verAplic><cOrgao>91</cOrgao>"
      "<cStat>650</cStat><xMotivo>Rejeicao: Evento de \"Ciencia da Operacao\" para NF-e Cancelada ou Denegada"
      "</xMotivo><chNFe>" +
      kChave + "</chNFe><tpEvento>210210</tpEvento></infEvento></retEvento></retEnvEvento>";
  const std::string loteRecusado =
      "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote><tpAmb>1</tpAmb>"
      "<verAplic>AN_1.5.0</verAplic><cOrgao>91</cOrgao><cStat>215</cStat><xMotivo>Rejeicao: Falha no schema XML"
      "</xMotivo></retEnvEvento>";
  const struct {
    const char* nome;
    std::string resposta;
    int cStatLote, cStat;
    const char* xMotivo;
  } casos[] = {
      {"573 real", Ler(kDados + "retEnvEvento_573_210210_AN_2023_soap12.xml"), 128, 573,
       "Rejeicao: Duplicidade de evento"},
      {"135 real", Ler(kDados + "retEnvEvento_135_210210_realRetEvento_soap12_DERIVED.xml"), 128, 135,
       "Evento registrado e vinculado a NF-e"},
      {"650 em SOAP 1.1 nfeResultMsg",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><nfeResultMsg "
       "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">" +
           ret + "</nfeResultMsg></soap:Body></soap:Envelope>",
       128, 650, "Rejeicao: Evento de \"Ciencia da Operacao\" para NF-e Cancelada ou Denegada"},
      {"650 sem envelope", ret, 128, 650,
       "Rejeicao: Evento de \"Ciencia da Operacao\" para NF-e Cancelada ou Denegada"},
      {"lote recusado sem evento", loteRecusado, 215, 0, "Rejeicao: Falha no schema XML"},
  };
  for (const auto& c : casos) {
    const RespostaEvento r = LerRespostaEvento(c.resposta);
    EXPECT_EQ(r.cStatLote, c.cStatLote) << c.nome;
    EXPECT_EQ(r.cStat, c.cStat) << c.nome;
    EXPECT_EQ(r.xMotivo, c.xMotivo) << c.nome;
  }
}

TEST(EventoResposta, RespostaQueNaoServeEhFalhaDeComunicacao) {
  for (const std::string resposta :
       {"Bad Gateway", "<retEnvEvento><cStat>128</cStat></retEnvEvento>",
        "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>x</cStat></retEnvEvento>"}) {
    const auto [desfecho, mensagem] = Falha([&] { LerRespostaEvento(resposta); });
    EXPECT_EQ(desfecho, Desfecho::Comunicacao) << resposta;
  }
  const auto [desfecho, mensagem] = Falha([] {
    LerRespostaEvento(
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault><faultcode>"
        "soap:Client</faultcode><faultstring>SOAPAction desconhecida</faultstring></soap:Fault></soap:Body>"
        "</soap:Envelope>");
  });
  EXPECT_EQ(desfecho, Desfecho::Comunicacao);
  EXPECT_NE(mensagem.find("SOAPAction desconhecida"), std::string::npos) << mensagem;
}

}  // namespace

namespace {

const std::string kXsdEvento2026 = SALVEXA_SOURCE_DIR "/data/xsd/evento-2026/PL_010d_v1.03_Evento/envEvento_v1.00.xsd";
const std::string kXsdDetalhe = SALVEXA_SOURCE_DIR "/data/xsd/evento-2026/Evento_ManifestaDest_PL_v1.01_detEvento/e";

// Both manifestations, for a numeric and an alphanumeric CNPJ and key: valid
// against the 2026 event schemas plus the event's detail schema, and signed so
// that the xmlsec1 command verifies them.
TEST_F(Evento, ManifestacoesDe2026ValidasEAssinadas) {
  Certificado alfanumerico = cert_;
  alfanumerico.documento = "12ABC34501DE35";
  const std::string chaveAlfanumerica = "35260712ABC34501DE35550010000001231123456787";
  int n = 0;
  for (const Manifestacao tipo : {Manifestacao::Ciencia, Manifestacao::Confirmacao})
    for (const auto& [c, chave] : {std::pair{&cert_, kChave}, std::pair{&alfanumerico, chaveAlfanumerica}}) {
      const std::string tp = std::to_string(static_cast<int>(tipo));
      const std::string env = MontarEnvEvento(tipo, Ambiente::Producao, *c, chave, kInstante, "1");
      EXPECT_EQ(dfexml::ErrosDeEsquema(env, "envEvento", kXsdEvento2026), "") << tp << " " << chave;
      EXPECT_EQ(dfexml::ErrosDeEsquema(env, "detEvento", kXsdDetalhe + tp + "_v1.00.xsd"), "") << tp;
      EXPECT_NE(env.find("Id=\"ID" + tp + chave + "01\""), std::string::npos);
      EXPECT_NE(env.find(std::string("<descEvento>") + DescricaoEvento(tipo) + "</descEvento>"), std::string::npos);
      EXPECT_EQ(VerificarComXmlsec1(env, "manifestacao" + std::to_string(n++) + ".xml"), 0) << tp;
    }
  // The old manifestation package refuses what 2026 allows: the reason for the new schemas.
  const std::string env = MontarEnvEventoCiencia(Ambiente::Producao, alfanumerico, chaveAlfanumerica, kInstante, "1");
  EXPECT_NE(dfexml::ErrosDeEsquema(env, "envEvento", kXsdEvento), "");
}

// Replies of 2026: 4-digit cStat and 17-digit protocol read; the key and type said by the reply kept.
TEST(RespostaEvento, CamposDe2026) {
  const std::string r = Ler(SALVEXA_SOURCE_DIR "/tests/dfe/dados/retEnvEvento_4digitcStat_17digitnProt_min.xml");
  const RespostaEvento e = LerRespostaEvento(r);
  EXPECT_EQ(e.tpAmb, 2);
  EXPECT_EQ(e.cStatLote, 128);
  EXPECT_EQ(e.cStat, 1234);
  EXPECT_EQ(e.chave, "35260712ABC34501DE35550010000001231123456787");
  EXPECT_EQ(e.tpEvento, "210210");
  EXPECT_EQ(e.nProt, "89126000000000001");
}

}  // namespace
