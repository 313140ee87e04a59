// Runs the built salvexa-danfe program as a user would.

#include <gtest/gtest.h>

#include <string>

#include "Apoio.h"

namespace {

using namespace apoio_danfe;

// The program path is built from the SALVEXA_BINARY_DIR macro, so the test runs the program from
// its own build tree.
const fs::path kPrograma = fs::path(SALVEXA_BINARY_DIR) / "salvexa-danfe";
// These are the access keys of samples 01 and 05, and each PDF is named "<key>-danfe.pdf".
const std::string kChave01 = "35180834128745000152550010000476861118934859";
const std::string kChave05 = "41170706117473000150550010000463201612756527";

struct Execucao {
  std::string saida, erros;
  int status;
};

class SalvexaDanfe : public PastaTemporaria {
 protected:
  // Standard error is redirected to a file in dir_ and read back. The file is removed afterwards,
  // so later directory listings and runs of the program over dir_ do not see it. Standard output
  // and the exit status come from Rodar.
  Execucao Executar(const std::string& argumentos) {
    const fs::path erros = dir_ / "erros.txt";
    const Saida s = Rodar(Aspas(kPrograma) + " " + argumentos + " 2>" + Aspas(erros));
    const std::string e = Ler(erros);
    fs::remove(erros);
    return {s.texto, e, s.status};
  }
  // The sample is copied under a chosen name so each test controls file names and their order;
  // copy_file fails if that name already exists.
  fs::path Copiar(const std::string& amostra, const std::string& nome) {
    fs::copy_file(kAmostras / amostra, dir_ / nome);
    return dir_ / nome;
  }
};

// Without -o, each PDF goes beside its XML. Standard output lists one path per line in argument
// order, and sample 01 draws on two pages.
TEST_F(SalvexaDanfe, OnePdfBesideEachXmlOrInTheDirectoryGiven) {
  const fs::path a = Copiar("01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", "a.xml");
  const fs::path b = Copiar("05_homologacao_SimplesNacional_CSOSN101_PR2017_assinatura-valida.xml", "b.xml");
  Execucao e = Executar(Aspas(a) + " " + Aspas(b));
  EXPECT_EQ(e.status, 0) << e.erros;
  EXPECT_EQ(e.saida,
            (dir_ / (kChave01 + "-danfe.pdf")).string() + "\n" + (dir_ / (kChave05 + "-danfe.pdf")).string() + "\n");
  EXPECT_EQ(e.erros, "");
  EXPECT_EQ(Paginas(dir_ / (kChave01 + "-danfe.pdf")), 2);

  fs::create_directories(dir_ / "pdf");
  // With -o, the PDF goes into the given directory instead of beside the XML.
  e = Executar("-o " + Aspas(dir_ / "pdf") + " " + Aspas(b));
  EXPECT_EQ(e.status, 0) << e.erros;
  EXPECT_EQ(e.saida, (dir_ / "pdf" / (kChave05 + "-danfe.pdf")).string() + "\n");
}

// A file that is not an NF-e does not stop the run: each such file gets its own line on standard
// error, prefixed with the program name and path, and the exit status is 4.
TEST_F(SalvexaDanfe, NotAnNFeGetsAPortugueseReasonAndNothingWritten) {
  Gravar(dir_ / "pagina.xml", "<html><body>nada</body></html>");
  Gravar(dir_ / "texto.xml", "isto nao e XML");
  const Execucao e = Executar(Aspas(dir_ / "pagina.xml") + " " + Aspas(dir_ / "texto.xml"));
  EXPECT_EQ(e.status, 4);
  EXPECT_EQ(e.saida, "");
  EXPECT_EQ(e.erros, "salvexa-danfe: " + (dir_ / "pagina.xml").string() +
                         ": o arquivo não é uma NF-e (seu elemento principal é html)\n" +
                         "salvexa-danfe: " + (dir_ / "texto.xml").string() + ": o arquivo não é XML bem formado\n");
  // No PDF may appear in dir_, not even for the file that is well-formed XML.
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_NE(f.path().extension(), ".pdf") << f.path();
}

// A directory: its NF-e drawn in name order; the sync's other documents beside them skipped quietly.
TEST_F(SalvexaDanfe, DirectoryDrawsItsNFeAndSkipsOtherDocuments) {
  // The upper-case .XML extension is accepted as well. File names are chosen so that name order
  // draws sample 05 before sample 01.
  Copiar("05_homologacao_SimplesNacional_CSOSN101_PR2017_assinatura-valida.xml", "a-nfe.XML");
  Copiar("01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", "b-nfe.xml");
  Gravar(dir_ / "c-evento.xml", R"(<procEventoNFe xmlns="http://www.portalfiscal.inf.br/nfe"/>)");
  Gravar(dir_ / "d-quebrado.xml", "<nfeProc>");
  Gravar(dir_ / "leia.txt", "nada");
  const Execucao e = Executar(Aspas(dir_));
  // The status is 4 because of the broken file, even though both PDFs were written. The event
  // document and the .txt file add no message.
  EXPECT_EQ(e.status, 4);
  EXPECT_EQ(e.saida,
            (dir_ / (kChave05 + "-danfe.pdf")).string() + "\n" + (dir_ / (kChave01 + "-danfe.pdf")).string() + "\n");
  EXPECT_EQ(e.erros, "salvexa-danfe: " + (dir_ / "d-quebrado.xml").string() + ": o arquivo não é XML bem formado\n");
}

TEST_F(SalvexaDanfe, ExitStatuses) {
  const fs::path a = Copiar("01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", "a.xml");
  struct Caso {
    std::string nome, argumentos;
    int status;
    std::string erro;
  };
  // Status 2 means a usage error, 3 an unreadable input and 5 an unwritable PDF. Messages are
  // matched as substrings because they carry temporary paths.
  const std::vector<Caso> casos = {
      {"sem arquivo", "", 2, "salvexa-danfe: missing the XML file\n"},
      {"opcao desconhecida", "--nada " + Aspas(a), 2, "salvexa-danfe: unknown option --nada\n"},
      {"ausente", Aspas(dir_ / "ausente.xml"), 3, ": o arquivo não pode ser lido: arquivo não encontrado\n"},
      {"pasta de saida ausente", "-o " + Aspas(dir_ / "ausente") + " " + Aspas(a), 5, ": o PDF não pode ser gravado"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Execucao e = Executar(c.argumentos);
    EXPECT_EQ(e.status, c.status) << e.erros;
    EXPECT_NE(e.erros.find(c.erro), std::string::npos) << e.erros;
    EXPECT_EQ(e.saida, "");
  }
  // --help exits with 0 and writes its text, including the exit statuses, to standard output.
  const Execucao ajuda = Executar("--help");
  EXPECT_EQ(ajuda.status, 0);
  EXPECT_NE(ajuda.saida.find("Exit status"), std::string::npos);
}

}  // namespace
