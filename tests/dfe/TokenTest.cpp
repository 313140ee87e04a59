/*
 * Checks PKCS#11 token access against SoftHSM2. It covers listing the holder certificates of every
 * token, opening one by its pkcs11: URI, logging in with a PIN, signing with the token's key, and
 * the refusals raised before and at the PIN. The fixture builds its material once per suite: PFX
 * files in a temporary folder, two tokens made by a Python script, SOFTHSM2_CONF set for this
 * process, and an authority certificate written into the first token. The tests then reach the
 * holder's certificate through Uri(). The two plain TESTs at the end need no token: one checks the
 * URI parser, the other checks the wording for a refused PIN.
 */
#include "dfe/Token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "CertificadoPki.h"
#include "Falha.h"
#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Evento.h"
#include "util/Win1252.h"

using namespace std::chrono_literals;

namespace {

// Script run with python3 to create a token in the given folder, with or without a key and
// certificate.
const std::string kToken = SALVEXA_SOURCE_DIR "/tests/dfe/softhsm.py";
// PKCS#11 module loaded both by the code under test and by pkcs11-tool.
const std::string kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
// The CNPJ placed in the e-CNPJ's other names; listing and opening must report it as the document.
const std::string kCnpj = "11222333000181";
// User PIN passed to pkcs11-tool --login and to EntrarNoToken; the wrong-PIN test uses "0000"
// instead.
const std::string kPin = "1234";

// Runs f expecting a certificate failure and gives back its message, so callers can look for words
// in it.
template <typename F>
std::string MensagemDaFalha(F&& f) {
  const auto [desfecho, mensagem] = Falha(std::forward<F>(f));
  EXPECT_EQ(desfecho, Desfecho::Certificado) << mensagem;
  return mensagem;
}

// A SoftHSM2 token "Token Teste" with an e-CNPJ's RSA key and certificate, and
// "Token Vazio" with nothing, in a SOFTHSM2_CONF of the suite's own.
class Token : public testing::Test {
 protected:
  // Order matters: the PFX files must exist before the script reads ecnpj.key and ecnpj.pem, and
  // the authority certificate must exist before pkcs11-tool writes it into the token.
  static void SetUpTestSuite() {
    // Heap-allocated because it is a static that lives for the whole suite; TearDownTestSuite
    // deletes it.
    pasta_ = new teste::PastaTemporaria;
    teste::CriarPfx(*pasta_, "ecnpj", "EMPRESA TESTE LTDA:99888777000166", teste::OutrosNomesEcnpj(kCnpj), "x", "",
                    "rsa:2048");
    // Made only to be written into the token below, as a certificate that is not the holder's.
    teste::CriarPfx(*pasta_, "ac", "AC TESTE", {}, "x", "", "rsa:2048");
    const std::string tokens = *pasta_ / "tokens";
    teste::Executar("python3 '" + kToken + "' '" + tokens + "' 'Token Teste' '" + (*pasta_ / "ecnpj.key") + "' '" +
                    (*pasta_ / "ecnpj.pem") + "'");
    // Called with only a label, so "Token Vazio" holds no key or certificate.
    teste::Executar("python3 '" + kToken + "' '" + tokens + "' 'Token Vazio'");
    // Overwrites any inherited value, so the in-process listing sees only the suite's tokens.
    setenv("SOFTHSM2_CONF", (tokens + "/softhsm2.conf").c_str(), 1);
    // An authority's certificate kept beside the holder's, as cards do.
    teste::Executar("SOFTHSM2_CONF='" + tokens + "/softhsm2.conf' pkcs11-tool --module " + kSoftHsm +
                    " --token-label 'Token Teste' --login --pin " + kPin + " --write-object '" + (*pasta_ / "ac.pem") +
                    "' --type cert --id 02 --label AC");
  }
  static void TearDownTestSuite() {
    delete pasta_;
    // Reset so no test can reach the deleted folder.
    pasta_ = nullptr;
  }

  // The first listed certificate's URI, or an empty string when the listing is empty, in which
  // case opening it fails.
  static std::string Uri() {
    const auto lista = ListarCertificadosDosTokens(kSoftHsm);
    return lista.empty() ? "" : lista[0].uri;
  }

  static inline teste::PastaTemporaria* pasta_ = nullptr;
};

TEST_F(Token, ListaSoOCertificadoDoTitularDosTokensIniciados) {
  const auto lista = ListarCertificadosDosTokens(kSoftHsm);
  // The expected count of one is the holder's certificate alone: the AC object with id 02 sits in
  // the same token and is still left out.
  ASSERT_EQ(lista.size(), 1u);  // not the authority's, nothing of the empty or the free token
  const CertificadoNoToken& c = lista[0];
  EXPECT_EQ(c.documento, kCnpj);
  EXPECT_FALSE(c.cpf);
  EXPECT_EQ(c.titular, "EMPRESA TESTE LTDA:99888777000166");
  EXPECT_EQ(c.token, "Token Teste");
  EXPECT_LT(c.validoDesde, c.validoAte);
  // The label's space is percent-encoded in the URI.
  EXPECT_TRUE(c.uri.starts_with("pkcs11:token=Token%20Teste;")) << c.uri;
  // The script's object carries id 01, unlike the 02 given to the authority's certificate.
  EXPECT_NE(c.uri.find(";id=%01;object=e-CNPJ"), std::string::npos) << c.uri;
}

TEST_F(Token, AbreEntraUmaVezEAssinaNoToken) {
  const auto agora = std::chrono::system_clock::now();
  // Opening needs no PIN, so the key is still empty until EntrarNoToken.
  Certificado c = AbrirCertificadoDoToken(Uri(), kSoftHsm, agora);
  EXPECT_EQ(c.documento, kCnpj);
  ASSERT_TRUE(c.token);
  EXPECT_EQ(RotuloDoToken(*c.token), "Token Teste");
  EXPECT_FALSE(c.chave);
  EntrarNoToken(c, kPin);
  EVP_PKEY* chave = c.chave.get();
  ASSERT_NE(chave, nullptr);

  // The token signs; the certificate's public key verifies.
  const std::string dados = "o que o token assina";
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Room for the 256-byte signature of the RSA-2048 key, with margin.
  unsigned char assinatura[512];
  // In-out: the buffer's capacity goes in, and EVP_DigestSign writes back the signature's length.
  std::size_t n = sizeof assinatura;
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, chave), 1);
  ASSERT_EQ(EVP_DigestSign(md, assinatura, &n, reinterpret_cast<const unsigned char*>(dados.data()), dados.size()), 1);
  // Reset so the same context can be reused for verification.
  EVP_MD_CTX_reset(md);
  const auto* der = reinterpret_cast<const unsigned char*>(c.certificadoDer.data());
  // d2i_X509 advances der past the parsed bytes, which is why a copy of the pointer is passed.
  X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c.certificadoDer.size()));
  ASSERT_NE(cert, nullptr);
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
  EXPECT_EQ(EVP_DigestVerify(md, assinatura, n, reinterpret_cast<const unsigned char*>(dados.data()), dados.size()), 1);
  EVP_MD_CTX_free(md);
  X509_free(cert);

  // The event: xmlsec's canonical form, the token's signature value, verified by the xmlsec1 command.
  const std::string evento =
      MontarEnvEventoCiencia(Ambiente::Producao, c, "35170349607369000156550010000229481398694060", agora, "1");
  std::ofstream(*pasta_ / "evento.xml") << evento;
  // xmlsec1 is told that Id on infEvento is the ID attribute, so the signature's reference to the
  // event resolves.
  teste::Executar("xmlsec1 --verify --id-attr:Id infEvento --pubkey-cert-pem '" + (*pasta_ / "ecnpj.pem") +
                  "' --enabled-key-data rsa '" + (*pasta_ / "evento.xml") + "'");
  // Checks the signature value's layout: no line break right after the opening tag.
  EXPECT_EQ(evento.find("<SignatureValue>\n"), std::string::npos);
}

TEST_F(Token, PinErradoTentadoUmaVezSo) {
  Certificado c = AbrirCertificadoDoToken(Uri(), kSoftHsm, std::chrono::system_clock::now());
  // A wrong PIN must name both the cause and the token's label.
  const std::string m = MensagemDaFalha([&] { EntrarNoToken(c, "0000"); });
  EXPECT_NE(m.find("PIN incorreto"), std::string::npos) << m;
  EXPECT_NE(m.find("Token Teste"), std::string::npos) << m;
  // Not even the right PIN is tried a second time by the same session.
  const std::string outra = MensagemDaFalha([&] { EntrarNoToken(c, kPin); });
  // The second call refuses for a different reason instead of repeating the PIN failure, and no
  // key is attached.
  EXPECT_NE(outra, m);
  EXPECT_FALSE(c.chave);
}

// Each case must fail while opening, before any PIN. The expected fragment is converted with
// DeUtf8 because the messages are in Windows-1252.
TEST_F(Token, RecusasAntesDoPin) {
  const auto agora = std::chrono::system_clock::now();
  const std::string uri = Uri();
  struct Caso {
    std::string uri, modulo;
    std::chrono::system_clock::time_point agora;
    std::string trecho;
  } casos[] = {
      {"pkcs11:token=Nenhum", kSoftHsm, agora, "Nenhum token \"Nenhum\" encontrado"},
      {"pkcs11:token=Token%20Vazio", kSoftHsm, agora, "não tem o certificado"},
      {"pkcs11:token=Token%20Teste;object=outro", kSoftHsm, agora, "não tem o certificado \"outro\""},
      {"pkcs11:token=Token%20Teste;object=AC", kSoftHsm, agora, "CNPJ nem CPF"},
      {uri, kSoftHsm, agora + 24h * 365, "venceu em"},
      {uri, kSoftHsm, agora - 24h * 365, "só vale a partir de"},
      {uri + "?pin-value=1234", kSoftHsm, agora, "não pode trazer o PIN"},
      {"pkcs11:token=Token%2", kSoftHsm, agora, "malformada"},
      {"pkcs11:token=Token%20Teste;cor=azul", kSoftHsm, agora, "Atributo desconhecido"},
      {uri, "/nao/existe/modulo.so", agora, "/nao/existe/modulo.so"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.uri);
    const std::string m = MensagemDaFalha([&] { AbrirCertificadoDoToken(caso.uri, caso.modulo, caso.agora); });
    EXPECT_NE(m.find(win1252::DeUtf8(caso.trecho)), std::string::npos) << m;
  }
}

TEST(TokenUri, DecodificaOsAtributos) {
  // %20 decodes to a space and %C3%A3 to the UTF-8 "ã". id %01%FF decodes to two raw bytes, which
  // is why temId and a length-2 string are checked.
  const UriPkcs11 u = LerUriPkcs11("pkcs11:token=Meu%20Cart%C3%A3o;serial=1A2b;id=%01%FF;object=e-CNPJ;type=cert");
  EXPECT_EQ(u.token, "Meu Cartão");
  EXPECT_EQ(u.serie, "1A2b");
  EXPECT_TRUE(u.temId);
  EXPECT_EQ(u.id, std::string("\x01\xff", 2));
  EXPECT_EQ(u.objeto, "e-CNPJ");
  // The scheme is matched case-insensitively, and only at the start: a file path that merely
  // contains "pkcs11:" is not a URI.
  EXPECT_TRUE(EUriPkcs11("PKCS11:token=x"));
  EXPECT_FALSE(EUriPkcs11("/home/empresa/pkcs11:a.pfx"));
}

TEST(TokenPin, OQueOTokenDizDasTentativas) {
  // PKCS#11's numbers: CKR_PIN_INCORRECT 0xa0, CKR_PIN_LEN_RANGE 0xa2, CKR_PIN_LOCKED 0xa4, CKR_DEVICE_ERROR
  // 0x30; CKF_USER_PIN_COUNT_LOW 1<<16, _FINAL_TRY 1<<17, _LOCKED 1<<18.
  constexpr unsigned long kPoucas = 1ul << 16, kUltima = 1ul << 17, kBloqueado = 1ul << 18;
  struct Caso {
    unsigned long codigo, flags;
    const char* trecho;
    const char* ausente;
  } casos[] = {
      {0xa0, 0, "PIN incorreto", "tentativa"},
      {0xa2, 0, "PIN incorreto", "tentativa"},
      {0xa0, kPoucas, "restam poucas tentativas", "única"},
      {0xa0, kPoucas | kUltima, "Resta uma única tentativa", "poucas"},
      {0xa0, kBloqueado, "está bloqueado", "incorreto"},
      {0xa4, 0, "PUK", "tentativa"},
      {0x30, 0, "recusou a entrada (erro PKCS#11 0x30)", "PIN incorreto"},
      {0, 0, "recusou a entrada (erro PKCS#11 desconhecido)", "PIN incorreto"},
  };
  // For each case, one fragment must appear, another must not, and the token label must always be
  // named.
  for (const Caso& caso : casos) {
    const std::string m = MensagemPinRecusado("Cartão", SituacaoDaRecusa(caso.codigo, caso.flags));
    SCOPED_TRACE(m);
    EXPECT_NE(m.find(win1252::DeUtf8(caso.trecho)), std::string::npos);
    EXPECT_EQ(m.find(win1252::DeUtf8(caso.ausente)), std::string::npos);
    EXPECT_NE(m.find("Cartão"), std::string::npos);
  }
}

}  // namespace
