// The index of what the company received: one line per NF-e with its
// situation (a cancellation received after the original shows it cancelled),
// the filters, the listing and the CSV, and the index rebuilt from the files
// when it is missing, damaged or does not match them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <unistd.h>

#include "index/Indice.h"
#include "util/ChaveAcesso.h"

namespace {

namespace fs = std::filesystem;
// Folder of saved documents that the original invoice is read from.
const std::string kDados = SALVEXA_SOURCE_DIR "/tests/dfe/dados/";
const std::string kChaveOriginal = "35111253420477000192550550000033071213028272";
const std::string kChaveResumo = "35170307705364000116550010000158771254375877";

// Read in binary so the XML bytes reach the index untouched.
std::string Ler(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A summary of an invoice. situacao serves both as the emission day's last digit and as cSitNFe,
// so it must be a single digit.
std::string Resumo(const std::string& chave, int situacao, const std::string& nome, const std::string& valor) {
  return "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + chave +
         "</chNFe><CNPJ>04252011000110</CNPJ><xNome>" + nome + "</xNome><IE>1</IE><dhEmi>2026-11-0" +
         std::to_string(situacao) + "T10:00:00-03:00</dhEmi><tpNF>1</tpNF><vNF>" + valor +
         "</vNF><digVal>AAAA</digVal><dhRecbto>2026-11-03T10:00:00-03:00</dhRecbto><nProt>135260000000001"
         "</nProt><cSitNFe>" +
         std::to_string(situacao) + "</cSitNFe></resNFe>";
}

// The summary of a cancellation event for the given key; saved after the invoice's summary, it
// turns that note cancelled.
std::string ResumoCancelamento(const std::string& chave) {
  return "<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>35</cOrgao><CNPJ>"
         "04252011000110</CNPJ><chNFe>" +
         chave +
         "</chNFe><dhEvento>2026-11-04T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
         "</nSeqEvento><xEvento>Cancelamento</xEvento><dhRecbto>2026-11-04T09:00:01-03:00</dhRecbto><nProt>"
         "135260000999999</nProt></resEvento>";
}

// A key of the test issuer with its check digit.
std::string Chave(int n) {
  const std::string numero = std::to_string(n);
  const std::string inicio = "3526110425201100011055001" + std::string(9 - numero.size(), '0') + numero + "100000000";
  return inicio + std::to_string(DigitoDaChave(inicio));
}
const std::string kChaveA = Chave(1), kChaveB = Chave(2), kChaveC = Chave(3), kChaveD = Chave(4);

class IndiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test's name keep folders from clashing between runs and tests;
    // remove_all clears any leftover first.
    pasta_ = fs::temp_directory_path() / ("salvexa-indice-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
  }
  void TearDown() override { fs::remove_all(pasta_); }

  // A document saved as the sync saves it, and registered in `indice` when given.
  void Salvar(const std::string& xml, Indice* indice = nullptr, bool invalido = false) {
    const DescricaoDocumento d = DescreverDocumento(xml);
    const std::string nome = NomeDoDocumento(d, "000000000000009", invalido);
    std::ofstream(pasta_ / nome, std::ios::binary) << xml;
    if (indice) indice->Registrar(d, nome, "000000000000009", invalido);
  }

  // An original, a summary later cancelled, a summary still waiting, a denied one.
  void Lote(Indice* indice) {
    Salvar(Ler(kDados + "assinadas/uninfe_" + kChaveOriginal + "-procNFe.xml"), indice);
    Salvar(Resumo(kChaveA, 1, "FORNECEDOR; \"A\" LTDA", "1234.5"), indice);
    Salvar(ResumoCancelamento(kChaveA), indice);
    Salvar(Resumo(kChaveB, 1, "FORNECEDOR B", "10.00"), indice);
    Salvar(Resumo(kChaveC, 2, "FORNECEDOR C", "99.90"), indice);
    // Not an invoice, so it must add no line: the batch yields four notes.
    Salvar("<outro/>", indice);
    // Concluir runs once, after every registration.
    if (indice) indice->Concluir();
  }

  // Maps each key to its situation; a repeated key keeps the last one.
  static std::map<std::string, SituacaoNota> Situacoes(const std::vector<NotaIndexada>& notas) {
    std::map<std::string, SituacaoNota> m;
    for (const auto& n : notas) m[n.chave] = n.situacao;
    return m;
  }

  fs::path pasta_;
};

TEST_F(IndiceTest, OneLinePerInvoiceWithItsSituationAndTheFilters) {
  Indice indice(pasta_);
  Lote(&indice);
  const auto notas = indice.Notas();
  // The cancellation that follows A's summary makes A cancelled, and cSitNFe 2 makes C denied.
  EXPECT_EQ(Situacoes(notas), (std::map<std::string, SituacaoNota>{{kChaveOriginal, SituacaoNota::Original},
                                                                   {kChaveA, SituacaoNota::Cancelada},
                                                                   {kChaveB, SituacaoNota::SomenteResumo},
                                                                   {kChaveC, SituacaoNota::Denegada}}));
  // SemOriginal keeps only B: A, though also without an original, is filtered out as cancelled.
  EXPECT_EQ(Situacoes(indice.Notas(FiltroNotas::SemOriginal)),
            (std::map<std::string, SituacaoNota>{{kChaveB, SituacaoNota::SomenteResumo}}));
  EXPECT_EQ(Situacoes(indice.Notas(FiltroNotas::Canceladas)),
            (std::map<std::string, SituacaoNota>{{kChaveA, SituacaoNota::Cancelada}}));
  // The original's data outranks a summary's; the manifestation comes from the guard's memory.
  indice.RegistrarManifestacoes({{kChaveB, std::chrono::system_clock::now()}});
  for (const auto& n : indice.Notas()) {
    if (n.chave == kChaveB) {
      EXPECT_EQ(n.manifestacao, "210210");
    } else if (n.chave == kChaveA) {
      EXPECT_EQ(n.manifestacao, "");
    } else if (n.chave == kChaveOriginal) {
      EXPECT_TRUE(n.original);
      EXPECT_EQ(n.nomeEmitente.empty(), false);
    }
  }
}

TEST_F(IndiceTest, MissingDamagedOrStaleTheIndexIsRebuiltFromTheFiles) {
  Lote(nullptr);  // files only: as after a crash before the index, or an index deleted
  // Built from the files alone; the expected map has four entries and A is cancelled.
  const auto esperado = Situacoes(Indice(pasta_).Notas());
  ASSERT_EQ(esperado.size(), 4u);
  EXPECT_EQ(esperado.at(kChaveA), SituacaoNota::Cancelada);
  const fs::path arquivo = pasta_ / kArquivoIndice;
  {
    Indice aberto(pasta_);
    EXPECT_FALSE(aberto.reconstruido());  // whole and matching: used as it is
  }
  const struct {
    const char* caso;
    std::function<void()> estragar;
  } casos[] = {
      {"deleted", [&] { fs::remove(arquivo); }},
      {"garbage", [&] { std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); }},
      {"truncated", [&] { fs::resize_file(arquivo, 100); }},
      {"a file added by hand", [&] { Salvar(Resumo(kChaveD, 1, "D", "1.00")); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    c.estragar();
    Indice indice(pasta_);
    // Every damage must trigger a rebuild that restores the same situations.
    EXPECT_TRUE(indice.reconstruido());
    auto notas = Situacoes(indice.Notas());
    notas.erase(kChaveD);
    EXPECT_EQ(notas, esperado);
  }
}

TEST_F(IndiceTest, TheListingAndTheCsv) {
  Indice indice(pasta_);
  Lote(&indice);
  const std::string tabela = TabelaDeNotas(indice.Notas());
  EXPECT_NE(tabela.find("Emissão"), std::string::npos) << tabela;
  // The value "1234.5" is shown with a thousands dot and a decimal comma.
  EXPECT_NE(tabela.find("1.234,50"), std::string::npos) << tabela;
  EXPECT_NE(tabela.find("cancelada"), std::string::npos) << tabela;
  // The summary line counts notes by situation: four notes, one in each situation.
  EXPECT_NE(tabela.find("4 notas: 1 com o original, 1 só com o resumo, 1 cancelada, 1 denegada."), std::string::npos)
      << tabela;
  const std::string csv = CsvDeNotas(indice.Notas(FiltroNotas::Canceladas));
  // Semicolon-separated with CRLF line ends. A name holding a semicolon or quotes is quoted, with
  // inner quotes doubled.
  EXPECT_EQ(
      csv,
      "chave;emitente;nome;emissao;valor;protocolo;situacao;original;ciencia\r\n" + kChaveA +
          ";04252011000110;\"FORNECEDOR; \"\"A\"\" LTDA\";01/11/2026;1234,50;135260000000001;cancelada;nao;nao\r\n");
}

}  // namespace
