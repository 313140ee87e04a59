// One key end to end with the service replaced by canned replies: each cStat's
// outcome, the original checked and saved byte for byte, nothing written on a
// failure, the guard consulted before any request, and the acknowledgement
// sent only with consent and only once.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CertificadoPki.h"
#include "dfe/Certificado.h"
#include "dfe/Consulta.h"
#include "dfe/Desfecho.h"
#include "dfe/Evento.h"
#include "dfe/Guarda.h"
#include "dfe/Xml.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;
// Fixture files live under the source tree and are read at run time, so the tests depend on
// SALVEXA_SOURCE_DIR pointing at it.
const std::string kDados = SALVEXA_SOURCE_DIR "/tests/dfe/dados/";
// The key of the signed original in `kOriginal`; every canned reply and summary is rewritten to
// this key unless a test asks for another.
const std::string kChave = "35111253420477000192550550000033071213028272";
const std::string kOriginal = kDados + "assinadas/uninfe_" + kChave + "-procNFe.xml";
// A fixed instant handed to the code as its clock, so the deadline and blocking checks give the
// same result on every run; tests move time by changing `agora_`.
const Instante kAgora{std::chrono::seconds(1773144000)};

// Binary mode keeps the bytes exactly as stored, which the byte-for-byte comparisons of saved
// files rely on; a missing file gives an empty string.
std::string Ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Builds a SOAP 1.2 distribution reply around a chosen cStat, with `documentos` placed inside
// retDistDFeInt; passing `tpAmb` 2 makes a reply from the other environment than the one asked
// for.
std::string RespostaDistribuicao(int cStat, const std::string& documentos = "", int tpAmb = 1) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
         "soap-envelope\"><soap:Body><nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
         "NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult><retDistDFeInt versao=\"1.01\" "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>" +
         std::to_string(tpAmb) + "</tpAmb><verAplic>1.7.6</verAplic><cStat>" + std::to_string(cStat) +
         "</cStat><xMotivo>Motivo " + std::to_string(cStat) + "</xMotivo><dhResp>2026-03-10T09:00:00-03:00</dhResp>" +
         documentos +
         "</retDistDFeInt></nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>";
}

// Each test gets a fresh temporary folder with an empty `saida`, options pointing at fake
// `.invalid` URLs, and a fake transport that answers from `respostas_` in order while recording
// what was sent.
class ConsultaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new teste::PastaTemporaria;
    const std::string pfx =
        teste::CriarPfx(*pki_, "ecnpj", "EMPRESA TESTE LTDA", teste::OutrosNomesEcnpj(kCnpj), "senha", "", "rsa:2048");
    // The certificate is made just now, so it is loaded against the real clock rather than
    // `kAgora`; it is shared by every test in the suite.
    cert_ = CarregarCertificado(pfx, "senha", std::chrono::system_clock::now());
  }
  static void TearDownTestSuite() { delete pki_; }

  // `estado` is deliberately not created, so a test can tell that the guard never wrote anything
  // by checking that the folder still does not exist.
  void SetUp() override {
    std::filesystem::create_directory(pasta_.caminho() / "saida");
    opcoes_.pastaSaida = pasta_.caminho() / "saida";
    opcoes_.pastaEstado = pasta_.caminho() / "estado";
    opcoes_.urlDistribuicao = "https://dist.invalid/";
    opcoes_.urlEvento = "https://evento.invalid/";
  }

  // A docZip element: base64 of the gzip of the file.
  std::string DocZip(const std::string& arquivo, const std::string& schema) {
    // Every call writes to the same `doc.b64` and reads it back at once, so a later call does not
    // disturb an element already built.
    const std::string b64 = pasta_ / "doc.b64";
    // `gzip -n` leaves out the file name and time stamp, so the payload depends only on the file's
    // bytes; `base64 -w0` keeps it on one line inside the element.
    teste::Executar("gzip -nc '" + arquivo + "' | base64 -w0 > '" + b64 + "'");
    return "<loteDistDFeInt><docZip schema=\"" + schema + "\">" + Ler(b64) + "</docZip></loteDistDFeInt>";
  }
  std::string Original(const std::string& arquivo = kOriginal) { return DocZip(arquivo, "procNFe_v4.00.xsd"); }
  // The real 2026 summary, made the summary of `chave`, authorised at `dhRecbto`.
  std::string Resumo(const std::string& chave = kChave, const std::string& dhRecbto = "2026-03-09T09:00:00-03:00") {
    // Only the first occurrence of each text is replaced, and a text that is missing fails the
    // test, which catches a fixture that no longer matches these anchors.
    std::string r = Ler(kDados + "resNFe_real_from_consChNFe_2026.xml");
    Trocar(r, "35260567647412000199550020004829291638420304", chave);
    Trocar(r, "2026-05-19T18:20:24-03:00", dhRecbto);
    std::ofstream(pasta_ / "resumo.xml", std::ios::binary) << r;
    return DocZip(pasta_ / "resumo.xml", "resNFe_v1.01.xsd");
  }
  // The real event reply, for `chave` and `tpEvento`, with that cStat.
  static std::string Evento(int cStat, const std::string& chave = kChave, const std::string& tpEvento = "210210",
                            const std::string& tpAmb = "1") {
    // The replacements run in order: first the event's cStat, then the key, then the type.
    std::string r = Ler(kDados + "retEnvEvento_135_210210_realRetEvento_soap12_DERIVED.xml");
    Trocar(r, "<cStat>135</cStat>", "<cStat>" + std::to_string(cStat) + "</cStat>");
    Trocar(r, "35170349607369000156550010000229481398694060", chave);
    Trocar(r, "<tpEvento>210210</tpEvento>", "<tpEvento>" + tpEvento + "</tpEvento>");
    // Anchored on the block that ends in cStat 128, so only the tpAmb before that cStat changes
    // and any other tpAmb in the reply stays 1.
    Trocar(r, "<tpAmb>1</tpAmb><verAplic>AN_1.0.0</verAplic><cOrgao>91</cOrgao><cStat>128",
           "<tpAmb>" + tpAmb + "</tpAmb><verAplic>AN_1.0.0</verAplic><cOrgao>91</cOrgao><cStat>128");
    return r;
  }
  // Static so the static `Evento` can use it; an ASSERT here returns from this helper only, so the
  // caller goes on after recording the failure.
  static void Trocar(std::string& texto, const std::string& de, const std::string& para) {
    const std::size_t p = texto.find(de);
    ASSERT_NE(p, std::string::npos) << de;
    texto.replace(p, de.size(), para);
  }

  ResultadoConsulta Consultar(const std::string& chave = kChave) {
    // Every URL is recorded, and the body is sorted by SOAP action into events or queries; an
    // empty queue throws a communication error, which is how a test simulates a transport failure.
    const Postar postar = [this](const std::string& url, const std::string& action, const std::string& corpo) {
      pedidos_.push_back(url);
      if (action == kAcaoEvento) eventos_.push_back(corpo);
      if (action == kAcaoDistribuicao) consultas_.push_back(corpo);
      if (respostas_.empty()) throw ErroDFe(Desfecho::Comunicacao, "sem resposta");
      std::string r = respostas_.front();
      respostas_.pop_front();
      return r;
    };
    // The clock is a lambda reading `agora_`, so advancing `agora_` between calls is seen by the
    // guard and by the deadline checks.
    ResultadoConsulta r = ConsultarChave(opcoes_, cert_, chave, postar, [this] { return agora_; });
    // Messages come back in Windows-1252; converting them lets the tests search for accented UTF-8
    // text.
    r.mensagem = win1252::ParaUtf8(r.mensagem);
    return r;
  }
  // An empty result is how tests prove nothing was written, including partial or temporary files
  // left in the folder.
  std::vector<std::string> Salvos() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(opcoes_.pastaSaida))
      nomes.push_back(e.path().filename().string());
    return nomes;
  }

  static inline const std::string kCnpj = "11222333000181";
  static inline teste::PastaTemporaria* pki_ = nullptr;
  static inline Certificado cert_;
  // Per-test folders: `saida`, `estado` and the files built for docZip elements all live here and
  // vanish with the fixture.
  teste::PastaTemporaria pasta_;
  OpcoesConsulta opcoes_;
  Instante agora_ = kAgora;
  // Consumed from the front, one per request; a test that queues fewer replies than requests sees
  // a communication error on the extra one.
  std::deque<std::string> respostas_;
  std::vector<std::string> pedidos_, eventos_, consultas_;
};

TEST_F(ConsultaTest, TheOriginalIsSavedByteForByte) {
  // cStat 138 with the original in the lot: the expected single request to the distribution URL,
  // then a save.
  respostas_ = {RespostaDistribuicao(138, Original())};
  const ResultadoConsulta r = Consultar();
  ASSERT_EQ(r.desfecho, Desfecho::Salvo) << r.mensagem;
  // The saved name is the key followed by `-nfe.xml` inside `pastaSaida`.
  EXPECT_EQ(r.caminho, (opcoes_.pastaSaida / (kChave + "-nfe.xml")).string());
  EXPECT_EQ(Ler(r.caminho), Ler(kOriginal));
  EXPECT_EQ(pedidos_, std::vector<std::string>{"https://dist.invalid/"});
}

TEST_F(ConsultaTest, EachStatusHasItsOutcomeAndNothingIsWritten) {
  const struct {
    int cStat;
    Desfecho desfecho;
  } casos[] = {
      {137, Desfecho::NaoEncontrado},     {632, Desfecho::ForaDoPrazo},  {640, Desfecho::SemPermissao},
      {641, Desfecho::Indisponivel},      {653, Desfecho::Indisponivel}, {654, Desfecho::Indisponivel},
      {593, Desfecho::OutraEmpresa},      {999, Desfecho::Rejeitado},    {108, Desfecho::Rejeitado},
      {138, Desfecho::DocumentoInvalido},  // found, yet no document in it
  };
  // The text before the first '(' is taken as the outcome's wording, so the set counts distinct
  // wordings regardless of the cStat each carries.
  std::set<std::string> mensagens;
  // Each case queues exactly one reply, so one request per case is expected in total.
  for (const auto& caso : casos) {
    respostas_ = {RespostaDistribuicao(caso.cStat)};
    const ResultadoConsulta r = Consultar();
    EXPECT_EQ(r.desfecho, caso.desfecho) << caso.cStat << ": " << r.mensagem;
    EXPECT_NE(r.mensagem.find(std::to_string(caso.cStat)), std::string::npos) << r.mensagem;
    mensagens.insert(r.mensagem.substr(0, r.mensagem.find('(')));
  }
  // Ten cases give eight wordings: the two pairs noted share theirs.
  EXPECT_EQ(mensagens.size(), 8u);  // 653 and 654 share one, as do 999 and 108
  EXPECT_TRUE(Salvos().empty());
  EXPECT_EQ(pedidos_.size(), std::size(casos));
}

TEST_F(ConsultaTest, DocumentsThatFailTheChecksAreNotSaved) {
  std::string adulterado = Ler(kOriginal);
  // `<vNF>` is five characters, so replacing six overwrites the first character of the value with
  // 9, altering signed content without touching the signature.
  adulterado.replace(adulterado.find("<vNF>"), 6, "<vNF>9");
  std::ofstream(pasta_ / "adulterado.xml", std::ios::binary) << adulterado;
  // A validly signed original, but of a different key from the one asked.
  const std::string outraChave = kDados + "assinadas/nfephp_11101284613439000180550010000004881093997017-nfe.xml";
  // Three ways for a 138 reply to carry an unusable document: tampered, another key's, and a
  // payload of only a few bytes.
  const std::string respostas[] = {
      RespostaDistribuicao(138, Original(pasta_ / "adulterado.xml")),
      RespostaDistribuicao(138, Original(outraChave)),
      RespostaDistribuicao(138,
                           "<loteDistDFeInt><docZip schema=\"procNFe_v4.00.xsd\">H4sIAAAA</docZip>"
                           "</loteDistDFeInt>"),
  };
  for (const std::string& resposta : respostas) {
    respostas_ = {resposta};
    const ResultadoConsulta r = Consultar();
    EXPECT_EQ(r.desfecho, Desfecho::DocumentoInvalido) << r.mensagem;
  }
  // A reply that is not the SOAP envelope counts as a communication failure, the same outcome as
  // no reply at all.
  respostas_ = {"<html>fora do ar</html>"};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Comunicacao);
  respostas_ = {};  // the transport fails
  EXPECT_EQ(Consultar().desfecho, Desfecho::Comunicacao);
  EXPECT_TRUE(Salvos().empty());
}

TEST_F(ConsultaTest, AFileThatCannotBeSavedIsItsOwnOutcome) {
  // The output folder is checked before the query, so no request is made and the folder is not
  // created either.
  opcoes_.pastaSaida = pasta_.caminho() / "nao-existe";
  respostas_ = {RespostaDistribuicao(138, Original())};
  const ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::Gravacao) << r.mensagem;
  EXPECT_FALSE(std::filesystem::exists(opcoes_.pastaSaida));
  EXPECT_TRUE(pedidos_.empty());  // found out before spending a query
  // The target taken by a directory: found out only when saving, and that directory left alone.
  opcoes_.pastaSaida = pasta_.caminho() / "saida";
  // A directory with the target's name passes the early check; the failure comes only when
  // writing, after the query has been spent.
  std::filesystem::create_directory(opcoes_.pastaSaida / (kChave + "-nfe.xml"));
  const ResultadoConsulta ocupado = Consultar();
  EXPECT_EQ(ocupado.desfecho, Desfecho::Gravacao) << ocupado.mensagem;
  EXPECT_TRUE(std::filesystem::is_empty(opcoes_.pastaSaida / (kChave + "-nfe.xml")));
}

// Whatever can fail without the service is found before a query of the hour is
// reserved: many such runs leave the count untouched.
TEST_F(ConsultaTest, MistakesFoundBeforeAnyQueryIsReserved) {
  // Each case breaks one option; all should fail without contacting the service or touching the
  // guard.
  const struct {
    const char* nome;
    std::function<void(OpcoesConsulta&)> mudar;
    Desfecho desfecho;
    const char* motivo;
  } casos[] = {
      {"http distribution", [](OpcoesConsulta& o) { o.urlDistribuicao = "http://dist.invalid/"; },
       Desfecho::Comunicacao, "https://"},
      {"http event", [](OpcoesConsulta& o) { o.urlEvento = "http://evento.invalid/"; }, Desfecho::Comunicacao,
       "https://"},
      {"another scheme", [](OpcoesConsulta& o) { o.urlDistribuicao = "file:///etc/passwd"; }, Desfecho::Comunicacao,
       "https://"},
      // A directory no one may write to, root included, with no room either.
      {"output not writable", [](OpcoesConsulta& o) { o.pastaSaida = "/sys"; }, Desfecho::Gravacao,
       "não pode ser gravada"},
  };
  for (const auto& caso : casos) {
    // The good options are kept and put back after the case, so the cases do not accumulate
    // changes.
    OpcoesConsulta certas = opcoes_;
    caso.mudar(opcoes_);
    // One more run than the hourly limit: had any of these runs reserved a query, the last would
    // be held by the guard instead of giving the expected outcome.
    for (int i = 0; i < Guarda::kConsultasPorHora + 1; ++i) {
      respostas_ = {RespostaDistribuicao(138, Original())};
      const ResultadoConsulta r = Consultar();
      EXPECT_EQ(r.desfecho, caso.desfecho) << caso.nome << ": " << r.mensagem;
      EXPECT_NE(r.mensagem.find(caso.motivo), std::string::npos) << caso.nome << ": " << r.mensagem;
    }
    opcoes_ = certas;
  }
  // No case reached the transport, and the final successful query proves the hourly count is still
  // whole.
  EXPECT_TRUE(pedidos_.empty());
  EXPECT_FALSE(std::filesystem::exists(opcoes_.pastaEstado));  // not even counted
  respostas_ = {RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);  // the hour's queries are all there
}

TEST_F(ConsultaTest, AWrongKeyIsRefusedBeforeAnyRequest) {
  // Five malformed keys: last character changed from 2 to 3, one character short, a letter in the
  // last place, one character too long, and empty.
  for (const std::string& chave :
       {kChave.substr(0, 43) + "3", kChave.substr(0, 43), kChave.substr(0, 43) + "X", kChave + "0", std::string()}) {
    const ResultadoConsulta r = Consultar(chave);
    EXPECT_EQ(r.desfecho, Desfecho::ChaveInvalida) << chave;
  }
  EXPECT_TRUE(pedidos_.empty());
  EXPECT_FALSE(std::filesystem::exists(opcoes_.pastaEstado));  // not even counted
}

TEST_F(ConsultaTest, AfterTheServiceBlocksTheNextRunAsksNothing) {
  // 656 makes the guard block further queries; its exit status is 6, shared with `Retido`.
  respostas_ = {RespostaDistribuicao(656)};
  ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::ConsumoIndevido) << r.mensagem;
  EXPECT_EQ(StatusDeSaida(r.desfecho), 6);
  // At 59 minutes the next run is held without a request; at 60 minutes the block is over and a
  // query is made.
  agora_ += 59min;
  r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::Retido) << r.mensagem;
  EXPECT_EQ(pedidos_.size(), 1u);
  agora_ += 1min;
  respostas_ = {RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
}

TEST_F(ConsultaTest, TheSummaryWithoutConsentSendsNoEvent) {
  // Without consent a summary ends the run after one request, the message points at `--ciencia`,
  // and the guard records no event.
  respostas_ = {RespostaDistribuicao(138, Resumo())};
  const ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::SomenteResumo);
  EXPECT_NE(r.mensagem.find("--ciencia"), std::string::npos) << r.mensagem;
  EXPECT_EQ(pedidos_.size(), 1u);
  EXPECT_FALSE(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave));
}

TEST_F(ConsultaTest, WithConsentTheAcknowledgementReleasesTheOriginal) {
  // All three event statuses are taken as accepted; each case gets a new state folder so the
  // previous case's record does not suppress the event.
  for (int cStat : {135, 136, 573}) {
    teste::PastaTemporaria estado;
    opcoes_.pastaEstado = estado.caminho();
    opcoes_.ciencia = true;
    pedidos_.clear();
    eventos_.clear();
    // Three replies for three requests in order: the summary, the event reply, then the original
    // released by the event.
    respostas_ = {RespostaDistribuicao(138, Resumo()), Evento(cStat), RespostaDistribuicao(138, Original())};
    const ResultadoConsulta r = Consultar();
    ASSERT_EQ(r.desfecho, Desfecho::Salvo) << cStat << ": " << r.mensagem;
    EXPECT_EQ(Ler(r.caminho), Ler(kOriginal));
    EXPECT_EQ(pedidos_,
              (std::vector<std::string>{"https://dist.invalid/", "https://evento.invalid/", "https://dist.invalid/"}));
    ASSERT_EQ(eventos_.size(), 1u);
    // The event is built for the queried key and the CNPJ read from the certificate.
    EXPECT_NE(eventos_[0].find("<chNFe>" + kChave + "</chNFe>"), std::string::npos);
    EXPECT_NE(eventos_[0].find("<CNPJ>" + kCnpj + "</CNPJ>"), std::string::npos);
    // The guard remembers when the event was sent, using the injected clock.
    EXPECT_EQ(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave), kAgora);
    // Removed so the next case is not answered as already saved.
    std::filesystem::remove(r.caminho);
  }
}

TEST_F(ConsultaTest, ARefusedAcknowledgementSaysItsStatus) {
  opcoes_.ciencia = true;
  // Only two replies: after a refused event no second query is made and nothing is saved.
  respostas_ = {RespostaDistribuicao(138, Resumo()), Evento(650)};
  const ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::EventoRejeitado);
  EXPECT_NE(r.mensagem.find("650"), std::string::npos) << r.mensagem;
  EXPECT_EQ(pedidos_.size(), 2u);
  EXPECT_TRUE(Salvos().empty());
}

TEST_F(ConsultaTest, TheAcknowledgementIsNeverSentTwice) {
  // TZ is fixed to UTC so the time written in the message does not depend on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  opcoes_.ciencia = true;
  respostas_ = {RespostaDistribuicao(138, Resumo()), Evento(135), RespostaDistribuicao(138, Resumo())};
  ResultadoConsulta r = Consultar();
  // The event was accepted but the second query still returns the summary, so the outcome says to
  // wait rather than send again.
  EXPECT_EQ(r.desfecho, Desfecho::CienciaPendente);
  EXPECT_NE(r.mensagem.find("após 13:00"), std::string::npos) << r.mensagem;  // an hour after the event
  EXPECT_EQ(eventos_.size(), 1u);
  // The next run, even without consent: still the summary; no second event.
  agora_ += 5min;
  opcoes_.ciencia = false;
  // Five minutes later, with consent turned off, the guard's record still makes this a pending
  // acknowledgement, and no event is sent.
  respostas_ = {RespostaDistribuicao(138, Resumo())};
  r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::CienciaPendente) << r.mensagem;
  EXPECT_EQ(eventos_.size(), 1u);
  // Three requests in the first run, one in the second.
  EXPECT_EQ(pedidos_.size(), 4u);
  // Once released, the original comes with no event either.
  agora_ += 60min;
  respostas_ = {RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
  EXPECT_EQ(eventos_.size(), 1u);
  // TZ is restored so later tests see the process's own zone.
  unsetenv("TZ");
  tzset();
}

// The desktop asks a person only when the summary comes; "no" sends nothing.
TEST_F(ConsultaTest, AskedConsentOnlyForTheSummary) {
  int perguntas = 0;
  bool resposta = false;
  // Counts how often the callback is asked; `resposta` decides its answer and can change between
  // runs.
  opcoes_.pedirCiencia = [&] {
    ++perguntas;
    return resposta;
  };
  respostas_ = {RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
  EXPECT_EQ(perguntas, 0);
  // Removed so the following summary run is not answered as already saved.
  std::filesystem::remove(opcoes_.pastaSaida / (kChave + "-nfe.xml"));

  respostas_ = {RespostaDistribuicao(138, Resumo())};
  ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::SomenteResumo);
  EXPECT_EQ(perguntas, 1);
  EXPECT_TRUE(eventos_.empty());
  // After a refusal the message no longer suggests `--ciencia`, and says no event was sent.
  EXPECT_EQ(r.mensagem.find("--ciencia"), std::string::npos) << r.mensagem;
  EXPECT_NE(r.mensagem.find("nenhum evento"), std::string::npos) << r.mensagem;

  resposta = true;
  respostas_ = {RespostaDistribuicao(138, Resumo()), Evento(135), RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
  EXPECT_EQ(perguntas, 2);
  EXPECT_EQ(eventos_.size(), 1u);
}

// Replies about something else than what was asked: nothing saved, no event
// sent, and nothing remembered as sent.
TEST_F(ConsultaTest, RepliesThatDifferFromTheRequestAreRefused) {
  // Used as a key different from `kChave` to make replies about something else.
  const std::string outra = "35260712ABC34501DE35550010000001231123456787";
  const struct {
    const char* caso;
    std::vector<std::string> respostas;
    // How many events should still have gone out: one when only the event reply diverges, none
    // when the distribution reply does.
    std::size_t eventos;
  } casos[] = {
      {"summary of another key", {RespostaDistribuicao(138, Resumo(outra))}, 0},
      {"original from the other environment", {RespostaDistribuicao(138, Original(), 2)}, 0},
      {"summary from the other environment", {RespostaDistribuicao(138, Resumo(), 2)}, 0},
      {"event reply for another key", {RespostaDistribuicao(138, Resumo()), Evento(135, outra)}, 1},
      {"event reply of another type", {RespostaDistribuicao(138, Resumo()), Evento(135, kChave, "210200")}, 1},
      {"event reply from the other environment",
       {RespostaDistribuicao(138, Resumo()), Evento(135, kChave, "210210", "2")},
       1},
  };
  opcoes_.ciencia = true;
  for (const auto& c : casos) {
    teste::PastaTemporaria estado;
    opcoes_.pastaEstado = estado.caminho();
    eventos_.clear();
    // A fresh state folder and queue per case; at the end every queued reply must have been
    // consumed.
    respostas_ = {c.respostas.begin(), c.respostas.end()};
    const ResultadoConsulta r = Consultar();
    EXPECT_EQ(r.desfecho, Desfecho::RespostaDivergente) << c.caso << ": " << r.mensagem;
    // A divergent reply exits with 19, its own status.
    EXPECT_EQ(StatusDeSaida(r.desfecho), 19);
    EXPECT_EQ(eventos_.size(), c.eventos) << c.caso;
    EXPECT_TRUE(respostas_.empty()) << c.caso << ": the original was asked again";
    EXPECT_FALSE(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave)) << c.caso;
    EXPECT_TRUE(Salvos().empty()) << c.caso;
  }
}

// The acknowledgement only within 10 days of the authorisation; past that only
// the confirmation, with its own consent, up to 90 days; each remembered.
TEST_F(ConsultaTest, TheManifestationDeadlines) {
  // These dates feed the summary's authorisation time through `Resumo`, placing it at various
  // distances before `kAgora`.
  const char* dezDias = "2026-02-28T09:00:00-03:00";   // kAgora minus 10 days: still in time
  const char* onzeDias = "2026-02-27T08:59:00-03:00";  // 11 days
  const char* noventaEUm = "2025-12-09T09:00:00-03:00";
  const struct {
    const char* autorizada;
    bool ciencia, confirmar;
    Desfecho desfecho;
    // A null type means only the summary is queued, since no event and no second query should
    // follow.
    const char* tpEvento;  // sent, or none
  } casos[] = {
      {dezDias, true, false, Desfecho::Salvo, "210210"},
      {dezDias, false, true, Desfecho::Salvo, "210200"},
      {onzeDias, false, false, Desfecho::PrazoDaCiencia, nullptr},
      {onzeDias, true, false, Desfecho::PrazoDaCiencia, nullptr},  // --ciencia never stands for the confirmation
      {onzeDias, true, true, Desfecho::Salvo, "210200"},
      {noventaEUm, true, true, Desfecho::ForaDoPrazo, nullptr},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria estado;
    opcoes_.pastaEstado = estado.caminho();
    opcoes_.ciencia = c.ciencia;
    opcoes_.confirmarOperacao = c.confirmar;
    eventos_.clear();
    // When an event is expected, its reply and the released original are queued after the summary.
    respostas_ = {RespostaDistribuicao(138, Resumo(kChave, c.autorizada))};
    if (c.tpEvento) {
      respostas_.push_back(Evento(135, kChave, c.tpEvento));
      respostas_.push_back(RespostaDistribuicao(138, Original()));
    }
    const ResultadoConsulta r = Consultar();
    const std::string qual =
        std::string(c.autorizada) + (c.ciencia ? " ciencia" : "") + (c.confirmar ? " confirmar" : "");
    ASSERT_EQ(r.desfecho, c.desfecho) << qual << ": " << r.mensagem;
    if (!c.tpEvento) {
      EXPECT_TRUE(eventos_.empty()) << qual;
      EXPECT_TRUE(Salvos().empty()) << qual;
      continue;
    }
    ASSERT_EQ(eventos_.size(), 1u) << qual;
    EXPECT_NE(eventos_[0].find(std::string("<tpEvento>") + c.tpEvento + "</tpEvento>"), std::string::npos);
    const int tp = std::stoi(c.tpEvento);
    // The sent type is recorded at `kAgora`, and the other type is not, so the two manifestations
    // are remembered apart.
    EXPECT_EQ(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave, tp), kAgora) << qual;
    EXPECT_FALSE(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave, tp == 210210 ? 210200 : 210210)) << qual;
    std::filesystem::remove(r.caminho);
  }
  // The message names what is left to do and its deadline.
  opcoes_.ciencia = opcoes_.confirmarOperacao = false;
  respostas_ = {RespostaDistribuicao(138, Resumo(kChave, onzeDias))};
  const ResultadoConsulta r = Consultar();
  EXPECT_NE(r.mensagem.find("--confirmar-operacao"), std::string::npos) << r.mensagem;
  EXPECT_NE(r.mensagem.find("28/05/2026"), std::string::npos) << r.mensagem;  // 90 days after 27/02
  EXPECT_NE(r.mensagem.find("prazo da ciência"), std::string::npos) << r.mensagem;
}

// The desktop's two questions: the confirmation asked only past the acknowledgement's deadline.
TEST_F(ConsultaTest, TheConfirmationIsAskedOnlyPastTheAcknowledgementsDeadline) {
  std::vector<std::string> perguntas;
  bool sim = false;
  // Both callbacks push their name, so the order and count of questions can be compared at once.
  opcoes_.pedirCiencia = [&] {
    perguntas.push_back("ciencia");
    return sim;
  };
  opcoes_.pedirConfirmacao = [&] {
    perguntas.push_back("confirmacao");
    return sim;
  };
  // A summary within the deadline asks only for the acknowledgement; an older one asks only for
  // the confirmation, as the two-entry list shows.
  respostas_ = {RespostaDistribuicao(138, Resumo())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::SomenteResumo);
  respostas_ = {RespostaDistribuicao(138, Resumo(kChave, "2026-02-01T10:00:00-03:00"))};
  EXPECT_EQ(Consultar().desfecho, Desfecho::PrazoDaCiencia);
  EXPECT_EQ(perguntas, (std::vector<std::string>{"ciencia", "confirmacao"}));
  EXPECT_TRUE(eventos_.empty());
  sim = true;
  // With `sim` now true, the confirmation event is sent and the original is then saved.
  respostas_ = {RespostaDistribuicao(138, Resumo(kChave, "2026-02-01T10:00:00-03:00")), Evento(135, kChave, "210200"),
                RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
  ASSERT_EQ(eventos_.size(), 1u);
  EXPECT_NE(eventos_[0].find("Confirmacao da Operacao"), std::string::npos);
}

// The service's refusals of an event each say what they mean.
TEST_F(ConsultaTest, RefusedEventsAreExplained) {
  const struct {
    int cStat;
    const char* trecho;
  } casos[] = {
      {596, "fora do prazo"}, {650, "cancelada ou denegada"}, {655, "manifestação conclusiva"}, {1234, "1234"}};
  opcoes_.ciencia = true;
  for (const auto& c : casos) {
    teste::PastaTemporaria estado;
    opcoes_.pastaEstado = estado.caminho();
    respostas_ = {RespostaDistribuicao(138, Resumo()), Evento(c.cStat)};
    const ResultadoConsulta r = Consultar();
    EXPECT_EQ(r.desfecho, Desfecho::EventoRejeitado) << c.cStat;
    EXPECT_NE(r.mensagem.find(c.trecho), std::string::npos) << r.mensagem;
    EXPECT_NE(r.mensagem.find(std::to_string(c.cStat)), std::string::npos) << r.mensagem;
    EXPECT_FALSE(Guarda(opcoes_.pastaEstado, kCnpj).EventoEnviado(kChave));
  }
  EXPECT_TRUE(Salvos().empty());
}

// A key with letters is asked as it is; one already saved is not asked again.
TEST_F(ConsultaTest, AlphanumericKeysAndKeysAlreadySaved) {
  const std::string chave = "35260712ABC34501DE35550010000001231123456787";
  // The summary of the key with letters is accepted, and the query sent for it is checked against
  // the newer package's schema.
  respostas_ = {RespostaDistribuicao(138, Resumo(chave))};
  EXPECT_EQ(Consultar(chave).desfecho, Desfecho::SomenteResumo);
  ASSERT_EQ(consultas_.size(), 1u);
  EXPECT_EQ(dfexml::ErrosDeEsquema(consultas_[0], "distDFeInt",
                                   SALVEXA_SOURCE_DIR "/data/xsd/distdfe/PL_NFeDistDFe_104/distDFeInt_v1.01.xsd"),
            "");
  EXPECT_NE(consultas_[0].find("<chNFe>" + chave + "</chNFe>"), std::string::npos);

  respostas_ = {RespostaDistribuicao(138, Original())};
  // `kChave` is saved here, so the next run finds the file and answers `JaSalvo` without any
  // request, returning the existing path.
  ASSERT_EQ(Consultar().desfecho, Desfecho::Salvo);
  const std::size_t pedidos = pedidos_.size();
  ResultadoConsulta r = Consultar();
  EXPECT_EQ(r.desfecho, Desfecho::JaSalvo) << r.mensagem;
  EXPECT_EQ(r.caminho, (opcoes_.pastaSaida / (kChave + "-nfe.xml")).string());
  EXPECT_EQ(pedidos_.size(), pedidos);
  // `deNovo` makes the run query again and save over the existing file.
  opcoes_.deNovo = true;
  respostas_ = {RespostaDistribuicao(138, Original())};
  EXPECT_EQ(Consultar().desfecho, Desfecho::Salvo);
  EXPECT_EQ(pedidos_.size(), pedidos + 1);
}

TEST(ExitStatus, OneNumberPerOutcomeGroup) {
  // Several outcomes share a status: the five service answers about a missing or unavailable
  // document give 5, both blocks give 6, and `JaSalvo` gives 0 like `Salvo`.
  const std::pair<Desfecho, int> tabela[] = {
      {Desfecho::Salvo, 0},
      {Desfecho::SomenteResumo, 1},
      {Desfecho::Uso, 2},
      {Desfecho::Certificado, 3},
      {Desfecho::ChaveInvalida, 4},
      {Desfecho::NaoEncontrado, 5},
      {Desfecho::ForaDoPrazo, 5},
      {Desfecho::SemPermissao, 5},
      {Desfecho::Indisponivel, 5},
      {Desfecho::OutraEmpresa, 5},
      {Desfecho::Retido, 6},
      {Desfecho::ConsumoIndevido, 6},
      {Desfecho::Rejeitado, 7},
      {Desfecho::DocumentoInvalido, 8},
      {Desfecho::Comunicacao, 9},
      {Desfecho::Gravacao, 10},
      {Desfecho::CienciaPendente, 11},
      {Desfecho::EventoRejeitado, 12},
      {Desfecho::EstadoIndisponivel, 13},
      {Desfecho::NaoAutorizada, 14},
      {Desfecho::AssinanteNaoConfiavel, 15},
      {Desfecho::CadeiaDesconhecida, 16},
      {Desfecho::SemNovidades, 17},
      {Desfecho::SincronizacaoEmCurso, 18},
      {Desfecho::RespostaDivergente, 19},
      {Desfecho::PrazoDaCiencia, 20},
      {Desfecho::JaSalvo, 0},
  };
  // `NomeDesfecho` labels each failing row so a wrong status names its outcome.
  for (const auto& [d, status] : tabela) EXPECT_EQ(StatusDeSaida(d), status) << NomeDesfecho(d);
}

}  // namespace
