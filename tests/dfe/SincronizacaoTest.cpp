// The distribution by NSU against the in-process stand-in: every document
// saved byte for byte under its name, the sequence kept beside the usage
// guard, nothing asked within the hour after "nothing more", a run killed at
// any step taken up without loss or 656, two syncs never at once, an original
// that fails its check kept and reported, and the acknowledgement of the
// inflow within its deadline only.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CertificadoPki.h"
#include "DistribuicaoSimulada.h"
#include "dfe/Certificado.h"
#include "dfe/DocumentoRecebido.h"
#include "dfe/Evento.h"
#include "dfe/Guarda.h"
#include "dfe/Sincronizacao.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
// Data files are read from the source tree, so the tests need no copy step; the macro and the
// literal are joined at compile time.
const std::string kDados = SALVEXA_SOURCE_DIR "/tests/dfe/dados/";
const std::string kChaveOriginal = "35111253420477000192550550000033071213028272";
const std::string kChaveResumo = "35170307705364000116550010000158771254375877";
// Starting value of agora_, the only clock the code under test sees; tests move time by adding to
// agora_, never by waiting.
const Instante kAgora{std::chrono::seconds(1773144000)};

// Binary mode keeps every byte as stored, which the byte-for-byte comparisons below depend on.
std::string Ler(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A cancellation event (type 110111) whose key appears in the Id, in chNFe and in the reply, so
// the document is named after that key, as "-evento-110111-01.xml" in the naming test.
std::string Cancelamento(const std::string& chave) {
  return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
         "<infEvento Id=\"ID110111" +
         chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>04252011000110</CNPJ><chNFe>" + chave +
         "</chNFe><dhEvento>2026-03-05T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
         "</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
         "<nProt>135260000000001</nProt><xJust>Erro na emissao da nota</xJust></detEvento></infEvento></evento>"
         "<retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><chNFe>" +
         chave +
         "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><nProt>135260000888888</nProt>"
         "</infEvento></retEvento></procEventoNFe>";
}

// A summary of a note; the same instant goes into dhEmi and dhRecbto, and the acknowledgement
// test's deadline is judged from that instant.
std::string Resumo(const std::string& chave, const std::string& dhRecbto) {
  return "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + chave +
         "</chNFe><CNPJ>04252011000110</CNPJ><xNome>EMITENTE</xNome><IE>1</IE><dhEmi>" + dhRecbto +
         "</dhEmi><tpNF>1</tpNF><vNF>10.00</vNF><digVal>AAAA</digVal><dhRecbto>" + dhRecbto +
         "</dhRecbto><nProt>135260000000001</nProt><cSitNFe>1</cSitNFe></resNFe>";
}

// A key with the right check digit for the number `n`.
std::string Chave(int n) {
  // 25 fixed digits, then n zero-padded to nine digits, then "1" and eight digits: 43 digits
  // before the check digit, so n must fit in nine digits.
  std::string c = "3526030425201100011055001" + std::string(9 - std::to_string(n).size(), '0') + std::to_string(n) +
                  "1" + "12345678";
  // Modulo-11 weights run from the rightmost digit: digit 42 gets 2, digit 41 gets 3, up to digit
  // 35 with 9, then digit 34 starts again at 2.
  int soma = 0, peso = 2;
  for (int i = 42; i >= 0; --i) {
    soma += (c[i] - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  // A remainder of 0 or 1 gives check digit 0; any other gives 11 minus it, e.g. a remainder of 3
  // gives 8.
  const int resto = soma % 11;
  return c + std::to_string(resto < 2 ? 0 : 11 - resto);
}

// Thrown from a callback or from the reply to cut a run short; the tests expect it to come out of
// Sincronizar, so the next run sees whatever the killed one left on disk.
struct Morte {};  // a kill: nothing after it runs

class SincronizacaoTest : public testing::Test {
 protected:
  // One certificate for the whole suite: every test shares cert_, and the folder holding the PFX
  // lives until the suite ends.
  static void SetUpTestSuite() {
    pki_ = new teste::PastaTemporaria;
    const std::string pfx =
        teste::CriarPfx(*pki_, "ecnpj", "EMPRESA TESTE LTDA", teste::OutrosNomesEcnpj(kCnpj), "senha", "", "rsa:2048");
    // Loaded against the real clock, not agora_, so its validity does not depend on the instants
    // the tests move through.
    cert_ = CarregarCertificado(pfx, "senha", std::chrono::system_clock::now());
  }
  static void TearDownTestSuite() { delete pki_; }

  // Each test gets a fresh folder: the output directory exists beforehand, while the state
  // directory is left for the code to create.
  void SetUp() override {
    fs::create_directory(pasta_.caminho() / "saida");
    opcoes_.pastaSaida = pasta_.caminho() / "saida";
    opcoes_.pastaEstado = pasta_.caminho() / "estado";
    // These URLs are only compared inside Servico and the acknowledgement test's postar; no
    // request goes over a network.
    opcoes_.urlDistribuicao = "https://dist.invalid/";
    opcoes_.urlEvento = "https://evento.invalid/";
  }

  // The four kinds of the real lot, an original, a cancellation and an unknown document.
  void FilaVariada(int resumos) {
    servico_.Acrescentar("procNFe_v4.00.xsd", Ler(kDados + "assinadas/uninfe_" + kChaveOriginal + "-procNFe.xml"));
    servico_.Acrescentar("resNFe_v1.01.xsd", Ler(kDados + "resNFe_real_from_docZip_NSU6762.xml"));
    servico_.Acrescentar("resEvento_v1.01.xsd", Ler(kDados + "resEvento_real_from_docZip_NSU6765.xml"));
    servico_.Acrescentar("procEventoNFe_v1.00.xsd", Ler(kDados + "procEventoNFe_210210_real_from_docZip_NSU6776.xml"));
    servico_.Acrescentar("procEventoNFe_v1.00.xsd", Cancelamento(kChaveResumo));
    servico_.Acrescentar("outro_v1.00.xsd", "<outro>documento novo</outro>");
    // With n summaries the queue holds n + 6 documents, e.g. 114 gives 120.
    for (int i = 0; i < resumos; ++i)
      servico_.Acrescentar("resNFe_v1.01.xsd", Resumo(Chave(i + 1), "2026-03-09T10:00:00-03:00"));
  }

  // Only the distribution URL is served; a post to any other URL fails as a communication error.
  Postar Servico() {
    return [this](const std::string& url, const std::string&, const std::string& corpo) {
      if (url != opcoes_.urlDistribuicao) throw ErroDFe(Desfecho::Comunicacao, "sem serviço de eventos");
      std::string r = servico_.Responder(corpo, agora_);
      // morrerNaResposta_ counts replies down: with 2, the first reply is returned and the second
      // is answered by the service and then lost, so the service has counted a request whose
      // documents nobody received.
      if (morrerNaResposta_ && --morrerNaResposta_ == 0) throw Morte{};
      return r;
    };
  }

  // The clock lambda reads agora_ on each call, so time moved between runs is seen. Messages are
  // converted from Windows-1252 so find() with UTF-8 text such as "sincronização" can match.
  ResultadoSincronizacao Sincronizar(const AcompanhamentoSincronizacao& a = {}) {
    ResultadoSincronizacao r = ::Sincronizar(
        opcoes_, cert_, Servico(), [this] { return agora_; }, a);
    r.mensagem = win1252::ParaUtf8(r.mensagem);
    r.aviso = win1252::ParaUtf8(r.aviso);
    return r;
  }

  // Every document of the queue is in the output directory, byte for byte.
  void TodosSalvos() {
    std::map<std::string, int> vistos;
    for (const auto& d : servico_.fila()) {
      const DescricaoDocumento desc = DescreverDocumento(d.xml);
      // The name is computed with an empty NSU, so an unknown document cannot be named this way;
      // it is looked for by its suffix and its exact content instead.
      fs::path caminho = opcoes_.pastaSaida / NomeDoDocumento(desc, "");
      if (desc.tipo == TipoDocumento::Desconhecido) {
        bool achado = false;
        for (const auto& e : fs::directory_iterator(opcoes_.pastaSaida))
          achado |= e.path().filename().string().ends_with("-desconhecido.xml") && Ler(e.path()) == d.xml;
        EXPECT_TRUE(achado);
        continue;
      }
      ASSERT_TRUE(fs::exists(caminho)) << caminho;
      EXPECT_EQ(Ler(caminho), d.xml) << caminho;
    }
    // A name containing ".tmp" would be a write left half done.
    for (const auto& e : fs::directory_iterator(opcoes_.pastaSaida))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }

  static inline const std::string kCnpj = "11222333000181";
  static inline teste::PastaTemporaria* pki_ = nullptr;
  // Shared by all tests of the suite and set once in SetUpTestSuite.
  static inline Certificado cert_;
  teste::PastaTemporaria pasta_;
  OpcoesConsulta opcoes_;
  Instante agora_ = kAgora;
  teste::DistribuicaoSimulada servico_;
  // Zero means no reply is lost.
  int morrerNaResposta_ = 0;
};

TEST_F(SincronizacaoTest, EveryDocumentIsSavedByteForByteThenNothingIsAskedForAnHour) {
  // Fifty per reply, so requests start from NSU 0, 50 and 100.
  FilaVariada(114);  // 120 documents: replies of 50, 50 and 20
  std::vector<ProgressoSincronizacao> progresso;
  AcompanhamentoSincronizacao a;
  a.progresso = [&](const ProgressoSincronizacao& p) { progresso.push_back(p); };
  const ResultadoSincronizacao r = Sincronizar(a);
  ASSERT_EQ(r.desfecho, Desfecho::Salvo) << r.mensagem;
  EXPECT_TRUE(r.primeira);
  EXPECT_EQ(r.aviso.find("Primeira sincronização"), std::string::npos)
      << r.aviso;  // documents came: nothing to explain
  EXPECT_NE(r.aviso.find("após"), std::string::npos) << r.aviso;
  // Each request starts from the last ultNSU received.
  EXPECT_EQ(servico_.pedidos, (std::vector<std::string>{"000000000000000", "000000000000050", "000000000000100"}));
  EXPECT_EQ(r.originais, 1u);
  EXPECT_EQ(r.resumos, 115u);
  EXPECT_EQ(r.eventos, 3u);
  EXPECT_EQ(r.cancelamentos, 1u);
  EXPECT_EQ(r.desconhecidos, 1u);
  EXPECT_EQ(r.ultNSU, "000000000000120");
  // One progress report per reply; the second already counts 100 documents and knows the service's
  // maximum, 120.
  ASSERT_EQ(progresso.size(), 3u);
  EXPECT_EQ(progresso[1].documentos, 100u);
  EXPECT_EQ(progresso[1].maxNSU, "000000000000120");
  TodosSalvos();
  EXPECT_TRUE(fs::exists(opcoes_.pastaSaida / (kChaveOriginal + "-nfe.xml")));
  EXPECT_TRUE(fs::exists(opcoes_.pastaSaida / (kChaveResumo + "-evento-110111-01.xml")));
  EXPECT_TRUE(fs::exists(opcoes_.pastaSaida / "nsu-000000000000006-desconhecido.xml"));

  // ultNSU = maxNSU: within the hour nothing is sent, and the run says when.
  agora_ += 59min;
  // ultNSU reached maxNSU at the first run, so within the hour after it the run ends without any
  // request.
  const ResultadoSincronizacao cedo = Sincronizar();
  EXPECT_EQ(cedo.desfecho, Desfecho::SemNovidades);
  EXPECT_NE(cedo.mensagem.find("após"), std::string::npos) << cedo.mensagem;
  EXPECT_FALSE(cedo.primeira);
  EXPECT_EQ(servico_.pedidos.size(), 3u);
  // After it, one request from the last ultNSU: 137, and another hour.
  agora_ += 2min;
  // Sixty-one minutes after the first run, exactly one more request is sent, from NSU 120.
  const ResultadoSincronizacao depois = Sincronizar();
  EXPECT_EQ(depois.desfecho, Desfecho::Salvo) << depois.mensagem;
  EXPECT_EQ(servico_.pedidos.back(), "000000000000120");
  // Same instant as the run just done, so the new hour holds it.
  EXPECT_EQ(Sincronizar().desfecho, Desfecho::SemNovidades);
  // The service never answered 656, so the guard kept the limits.
  EXPECT_EQ(servico_.bloqueios, 0u);
}

TEST_F(SincronizacaoTest, KilledAtAnyStepTheNextRunEndsWithEveryDocument) {
  enum Ponto { DepoisDaResposta, EntreGravacoes, AntesDeAvancar };
  for (const Ponto ponto : {DepoisDaResposta, EntreGravacoes, AntesDeAvancar}) {
    SCOPED_TRACE(ponto);
    teste::PastaTemporaria pasta;
    fs::create_directory(pasta.caminho() / "saida");
    opcoes_.pastaSaida = pasta.caminho() / "saida";
    opcoes_.pastaEstado = pasta.caminho() / "estado";
    // Resets the queue and counters, so each kill point starts from an empty service.
    servico_ = {};
    // A hundred documents: two replies of 50.
    FilaVariada(94);  // 100 documents
    int salvos = 0;
    AcompanhamentoSincronizacao a;
    // The second reply is lost: the service saw the request from 50 and nothing of it was saved.
    if (ponto == DepoisDaResposta) morrerNaResposta_ = 2;  // the second reply never reaches the disk
    if (ponto == EntreGravacoes)
      a.aoSalvar = [&](const DocumentoSalvo&) {
        // The 70th document falls in the second lot (51 to 100): the first lot is complete, the
        // second only partly saved.
        if (++salvos == 70) throw Morte{};
      };
    if (ponto == AntesDeAvancar)
      a.aoConcluirLote = [&] {
        // The second lot is saved in full, but the run dies before the sequence advances past it.
        if (++salvos == 2) throw Morte{};
      };
    EXPECT_THROW(Sincronizar(a), Morte);
    morrerNaResposta_ = 0;
    const ResultadoSincronizacao r = Sincronizar();
    ASSERT_EQ(r.desfecho, Desfecho::Salvo) << r.mensagem;
    TodosSalvos();
    EXPECT_EQ(servico_.bloqueios, 0u);
    // In all three cases the sequence stayed at 50, so the next run repeats that one request and
    // no other.
    EXPECT_EQ(servico_.repeticoes, 1u);  // the one request whose documents were not all kept
    EXPECT_EQ(servico_.pedidos, (std::vector<std::string>{"000000000000000", "000000000000050", "000000000000050"}));
  }
}

// An empty queue: one request is enough to learn there is nothing, and the first run explains it.
TEST_F(SincronizacaoTest, TheFirstSyncWithoutDocumentsSaysWhy) {
  const ResultadoSincronizacao r = Sincronizar();
  EXPECT_EQ(r.desfecho, Desfecho::Salvo) << r.mensagem;
  EXPECT_EQ(r.requisicoes, 1u);
  EXPECT_NE(r.aviso.find("Primeira sincronização"), std::string::npos) << r.aviso;
  EXPECT_NE(r.aviso.find("a partir do primeiro pedido"), std::string::npos) << r.aviso;
}

TEST_F(SincronizacaoTest, TwoSyncsOfOneCnpjNeverRunAtOnce) {
  FilaVariada(10);
  {
    // Holding Guarda::Sincronizacao over the same state directory stands for another sync in
    // progress; it is released when the block ends.
    const Guarda guarda(opcoes_.pastaEstado, kCnpj);
    const Guarda::Sincronizacao outra(guarda);
    const ResultadoSincronizacao r = Sincronizar();
    EXPECT_EQ(r.desfecho, Desfecho::SincronizacaoEmCurso);
    EXPECT_NE(r.mensagem.find("Outra sincronização"), std::string::npos) << r.mensagem;
    EXPECT_TRUE(servico_.pedidos.empty());
  }
  EXPECT_EQ(Sincronizar().desfecho, Desfecho::Salvo);
  // Sixteen documents fit in one reply.
  EXPECT_EQ(servico_.pedidos.size(), 1u);
}

TEST_F(SincronizacaoTest, AnOriginalThatFailsItsCheckIsKeptAndReported) {
  std::string adulterado = Ler(kDados + "assinadas/uninfe_" + kChaveOriginal + "-procNFe.xml");
  const std::size_t i = adulterado.find("<vNF>");
  ASSERT_NE(i, std::string::npos);
  // Swaps the first digit of vNF between 1 and 2, so the XML stays well formed but no longer
  // passes its check.
  adulterado[i + 5] = adulterado[i + 5] == '1' ? '2' : '1';
  // The altered copy takes NSU 1; the six documents after it take 2 to 7, the good copy among
  // them.
  servico_.Acrescentar("procNFe_v4.00.xsd", adulterado);
  FilaVariada(0);
  const ResultadoSincronizacao r = Sincronizar();
  EXPECT_EQ(r.desfecho, Desfecho::DocumentoInvalido);
  EXPECT_NE(r.mensagem.find(kChaveOriginal + "-nfe-invalida.xml"), std::string::npos) << r.mensagem;
  EXPECT_EQ(Ler(opcoes_.pastaSaida / (kChaveOriginal + "-nfe-invalida.xml")), adulterado);
  EXPECT_EQ(r.invalidos, 1u);
  EXPECT_EQ(r.originais, 1u);  // the rest went on, the good copy included
  EXPECT_EQ(r.ultNSU, "000000000000007");
  // Two hours later, past any hour held, the next request starts from 7: the altered document is
  // not asked for again.
  agora_ += 2h;
  Sincronizar();
  EXPECT_EQ(servico_.pedidos.back(), "000000000000007");  // the sequence moved past it
}

TEST_F(SincronizacaoTest, TheServicesBlockStopsTheRunAndHoldsTheNext) {
  FilaVariada(0);
  ASSERT_EQ(Sincronizar().desfecho, Desfecho::Salvo);
  // Another program of the CNPJ that does not share the state asks after the hour; this run then comes too soon.
  servico_.Responder("<ultNSU>000000000000006</ultNSU>", agora_ + 61min);
  agora_ += 62min;
  const ResultadoSincronizacao r = Sincronizar();
  EXPECT_EQ(r.desfecho, Desfecho::ConsumoIndevido);
  EXPECT_NE(r.mensagem.find("656"), std::string::npos) << r.mensagem;
  const std::size_t pedidos = servico_.pedidos.size();
  // The block is kept in the state, so thirty minutes later the run is held without sending
  // anything.
  agora_ += 30min;
  EXPECT_EQ(Sincronizar().desfecho, Desfecho::Retido);
  EXPECT_EQ(servico_.pedidos.size(), pedidos);
}

TEST_F(SincronizacaoTest, CancelledBeforeARequestSendsNothingMore) {
  FilaVariada(94);
  std::atomic<bool> cancelar = false;
  AcompanhamentoSincronizacao a;
  a.cancelar = &cancelar;
  // Cancels after the first reply; the flag is checked before the next request, so only one is
  // sent.
  a.progresso = [&](const ProgressoSincronizacao&) { cancelar = true; };
  const ResultadoSincronizacao r = Sincronizar(a);
  EXPECT_TRUE(r.cancelada);
  EXPECT_EQ(servico_.pedidos.size(), 1u);
  // Resumes from 50, the ultNSU of the one reply received.
  EXPECT_EQ(Sincronizar().desfecho, Desfecho::Salvo);  // and the next run continues from there
  EXPECT_EQ(servico_.pedidos.back(), "000000000000050");
  EXPECT_EQ(servico_.bloqueios, 0u);
}

TEST(DocumentoRecebido, EachKindHasANameThatSaysWhatItIs) {
  const struct {
    std::string xml, nome;
  } casos[] = {
      {Ler(kDados + "assinadas/uninfe_" + kChaveOriginal + "-procNFe.xml"), kChaveOriginal + "-nfe.xml"},
      {Ler(kDados + "resNFe_real_from_docZip_NSU6762.xml"), kChaveResumo + "-resumo.xml"},
      {Ler(kDados + "resEvento_real_from_docZip_NSU6765.xml"),
       "35170349607369000156550010000229181075748770-resumo-evento-610600-01.xml"},
      {Ler(kDados + "procEventoNFe_210210_real_from_docZip_NSU6776.xml"),
       "35170349607369000156550010000229481398694060-evento-210210-01.xml"},
      {Cancelamento(kChaveResumo), kChaveResumo + "-evento-110111-01.xml"},
      {"<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>../../etc/passwd</chNFe></resNFe>",
       "nsu-000000000000042-desconhecido.xml"},
      {"not xml", "nsu-000000000000042-desconhecido.xml"},
  };
  for (const auto& c : casos) {
    const std::string nome = NomeDoDocumento(DescreverDocumento(c.xml), "000000000000042");
    EXPECT_EQ(nome, c.nome);
    // Each name made here must be recognised back as a name of this program.
    EXPECT_TRUE(ReconhecerNome(nome)) << nome;
  }
  // The name given to an original that fails its check is recognised and marked as invalid.
  EXPECT_TRUE(ReconhecerNome(kChaveOriginal + "-nfe-invalida.xml")->invalido);
  EXPECT_FALSE(ReconhecerNome("captcha.gif"));
  EXPECT_FALSE(ReconhecerNome(kChaveOriginal + "-nfe.txt"));
  const DescricaoDocumento resumo = DescreverDocumento(Ler(kDados + "resNFe_real_from_docZip_NSU6762.xml"));
  EXPECT_EQ(resumo.valor, "3290.20");
  EXPECT_EQ(resumo.emitente, "07705364000116");
  EXPECT_EQ(resumo.situacao, 1);
}

TEST(Prazo, TheAcknowledgementHasTenDaysFromTheAuthorisation) {
  const auto t = InstanteDoServico("2026-11-03T10:15:42-03:00");
  ASSERT_TRUE(t);
  // 240 hours is ten days; the last second of the tenth day is still within the deadline, one more
  // is not.
  EXPECT_TRUE(CienciaNoPrazo(*t, *t + 240h));
  EXPECT_FALSE(CienciaNoPrazo(*t, *t + 240h + 1s));
}

TEST_F(SincronizacaoTest, TheInflowsAcknowledgementOnlyWithinTheDeadlineAndOnce) {
  const std::string retorno = Ler(kDados + "retEnvEvento_135_210210_realRetEvento_soap12_DERIVED.xml");
  std::vector<std::string> enviados;
  // Answers with the real reply, its key replaced by the key of the event sent, so the reply
  // matches the request.
  const Postar postar = [&](const std::string& url, const std::string&, const std::string& corpo) {
    EXPECT_EQ(url, opcoes_.urlEvento);
    std::string resposta = retorno;
    for (const std::string& c : {Chave(1), Chave(2), Chave(3)})
      if (corpo.find(c) != std::string::npos) {
        enviados.push_back(c);
        // The reply is about the event sent: its key (a reply of another key is refused).
        const std::string real = "35170349607369000156550010000229481398694060";
        resposta.replace(resposta.find(real), real.size(), c);
      }
    return resposta;
  };
  // Only the second summary is past the deadline, so it is never sent.
  const std::vector<ResumoPendente> resumos = {
      {Chave(1), "2026-03-09T10:00:00-03:00"},  // a day ago
      {Chave(2), "2026-02-20T10:00:00-03:00"},  // past the 10 days
      {Chave(3), "2026-03-01T10:00:00-03:00"},
  };
  const ResultadoCiencia r = RegistrarCienciaDaEntrada(opcoes_, cert_, resumos, postar, [this] { return agora_; });
  EXPECT_TRUE(r.falhas.empty());
  EXPECT_EQ(r.registradas, (std::vector<std::string>{Chave(1), Chave(3)}));
  EXPECT_EQ(r.foraDoPrazo, (std::vector<std::string>{Chave(2)}));
  EXPECT_EQ(enviados, r.registradas);
  // Remembered per key: a second run sends none.
  const ResultadoCiencia segunda =
      RegistrarCienciaDaEntrada(opcoes_, cert_, resumos, postar, [this] { return agora_; });
  EXPECT_TRUE(segunda.registradas.empty());
  // Still the two of the first run.
  EXPECT_EQ(enviados.size(), 2u);
}

}  // namespace
