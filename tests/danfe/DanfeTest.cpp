// The DANFE read back as a person's viewer reads it: the PDF's text with
// pdftotext, the barcode with zbarimg on a rendered page.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Apoio.h"
#include "apoio/ModeloNFe.h"
#include "danfe/CodigoDeBarras.h"
#include "danfe/Danfe.h"
#include "danfe/Formatos.h"
#include "dfe/Mensagens.h"
#include "util/AvisoReconstruido.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"
#include "writer/kxnNFeW.h"

namespace {

using namespace apoio_danfe;

// The built converter binary; Reconstruida runs it on the example result page, so these tests need
// it built into SALVEXA_BINARY_DIR first.
const fs::path kConvert = fs::path(SALVEXA_BINARY_DIR) / "salvexa-convert";
const fs::path kPaginaExemplo = fs::path(SALVEXA_SOURCE_DIR) / "examples" / "consulta-completa.html";

// Only sample files whose names start with "0" are taken, so the brdanfe_ and nfephp_ files in the
// same folder stay out; sorting keeps the order of traces stable from run to run.
std::vector<fs::path> Amostras() {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(kAmostras))
    if (e.path().filename().string().starts_with("0")) v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// Every PDF a test writes goes into dir_, which PastaTemporaria keeps when the test fails, so the
// drawn DANFE can be opened afterwards.
class Danfe : public PastaTemporaria {
 protected:
  // The 2.00 file the portal route rebuilds from the example result page.
  fs::path Reconstruida() {
    // The converter's standard output is read as the path it wrote: everything before the first
    // newline, or the whole output when there is no newline, which gives an empty path if it
    // printed nothing.
    const Saida s = Rodar(Aspas(kConvert) + " -o " + Aspas(dir_) + " " + Aspas(kPaginaExemplo) + " 2>/dev/null");
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(s.status, 0);
    return fs::path(s.texto.substr(0, s.texto.find('\n')));
  }

  // Draws the note with the given options and writes the bytes to dir_/nome; a test that reads
  // several PDFs back later must pass a different name for each, or each one overwrites the last.
  fs::path Pdf(const danfe::Nota& n, const danfe::OpcoesDanfe& o = {}, const std::string& nome = "danfe.pdf") {
    const fs::path p = dir_ / nome;
    Gravar(p, danfe::DesenharDanfe(n, o));
    return p;
  }
};

// Key, parties, every item's code and description and the totals, for every
// real sample and the rebuilt 2.00 file.
TEST_F(Danfe, EveryDocumentShowsItsKeyPartiesItemsAndTotals) {
  // The sample list is extended with the rebuilt 2.00 file and, below, a 3.10 XML taken out of a
  // distribution response, so three layouts go through the same checks.
  std::vector<fs::path> documentos = Amostras();
  documentos.push_back(Reconstruida());
  // A 3.10 original as the distribution service sends it.
  const RespostaDistribuicao resposta = LerRespostaDistribuicao(Ler(
      fs::path(SALVEXA_SOURCE_DIR) / "tests" / "dfe" / "dados" / "retDistDFeInt_138_consChNFe_procNFe310_soap12.xml"));
  // The response must carry exactly one document; its XML is written to disk so it reaches
  // GravarDanfe by path like the other files.
  ASSERT_EQ(resposta.documentos.size(), 1u);
  documentos.push_back(dir_ / "nfe310.xml");
  Gravar(documentos.back(), resposta.documentos[0].xml);
  // With the two added files this requires at least seven "0" samples, so an emptied or renamed
  // data folder cannot make the loop pass with nothing checked.
  ASSERT_GE(documentos.size(), 9u);
  for (const fs::path& xml : documentos) {
    SCOPED_TRACE(xml.filename().string());
    const danfe::Nota n = danfe::LerNota(Ler(xml));
    ASSERT_FALSE(n.itens.empty());
    EXPECT_TRUE(n.temProtocolo);
    // GravarDanfe reads the XML from its path, writes the PDF into dir_ and returns its path.
    const fs::path pdf = danfe::GravarDanfe(xml, dir_);
    const std::string texto = TextoDoPdf(pdf);
    // Names and item text are compared without white space because the layout may wrap them; the
    // key, totals and date are searched in the raw text, so each must print on one line.
    const std::string compacto = Compacto(texto);
    EXPECT_NE(texto.find(danfe::ChaveEmGrupos(n.chave)), std::string::npos) << "key in groups of four";
    EXPECT_NE(compacto.find(Compacto(n.emitNome)), std::string::npos) << n.emitNome;
    EXPECT_NE(compacto.find(Compacto(n.destNome)), std::string::npos) << n.destNome;
    EXPECT_NE(compacto.find(Compacto(danfe::CnpjCpf(n.emitDoc))), std::string::npos);
    for (const danfe::Item& it : n.itens) {
      EXPECT_NE(compacto.find(Compacto(it.cProd)), std::string::npos) << "item " << it.nItem;
      EXPECT_NE(compacto.find(Compacto(it.xProd)), std::string::npos) << "item " << it.nItem << ": " << it.xProd;
    }
    // Each XML total goes through danfe::Decimal before the search, so its printed form must
    // appear: 1234567890123.45, for example, prints as 1.234.567.890.123,45.
    for (const std::string* total : {&n.vNF, &n.vProd, &n.vICMS})
      EXPECT_NE(texto.find(danfe::Decimal(*total)), std::string::npos) << *total;
    EXPECT_NE(texto.find(danfe::Data(n.emissao)), std::string::npos);
    // No field, in any document, may print as NaN.
    EXPECT_EQ(texto.find("NaN"), std::string::npos);
  }
}

TEST_F(Danfe, BarcodeReadsBackAsTheKeyLettersIncluded) {
  // 43 characters with letters in the CNPJ positions; DigitoDaChave computes the 44th, which is
  // appended below.
  const std::string alfanumerica43 = "35260712ABC34501DE3555001000000123112345678";
  ASSERT_EQ(DigitoDaChave(alfanumerica43), 7);  // the value published with this CNPJ
  danfe::Nota alfanumerica =
      danfe::LerNota(Ler(kAmostras / "01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml"));
  // Only the key and the emitter's document of sample 01 are replaced, so the rest of the note
  // stays real while the barcode and the CNPJ carry letters.
  alfanumerica.chave = alfanumerica43 + std::to_string(DigitoDaChave(alfanumerica43));
  alfanumerica.emitDoc = "12ABC34501DE35";

  struct Caso {
    std::string nome;
    danfe::Nota nota;
  };
  // Each case holds its own copy of the Nota; casos[0] is sample 01, used below for the all-digit
  // module count.
  std::vector<Caso> casos;
  // 03's key ends in a check symbol of value 100, one that no digit pair gives.
  for (const char* amostra : {"01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml",
                              "03_producao_destinatario-CPF_frete_fatura_volumes_SP2018_anonimizada.xml",
                              "05_homologacao_SimplesNacional_CSOSN101_PR2017_assinatura-valida.xml"})
    casos.push_back({amostra, danfe::LerNota(Ler(kAmostras / amostra))});
  casos.push_back({"alfanumerica", alfanumerica});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case writes a PDF under its own name, so alfanumerica.pdf still exists when its text is
    // read after the loop.
    const fs::path pdf = Pdf(c.nota, {}, c.nome + ".pdf");
    // zbarimg must find exactly one CODE-128 symbol holding the whole key; a second symbol or any
    // misread character changes the string.
    EXPECT_EQ(CodigosLidos(pdf), "CODE-128:" + c.nota.chave + "\n");
  }
  // The official structure: Start C and 22 digit pairs, 277 modules; with letters, the switches of set
  // where the 2026 rule puts them, 32 symbols and 354 modules for this key.
  EXPECT_EQ(danfe::Code128(casos[0].nota.chave).modulos, 277);
  // In Code 128 every symbol is 11 modules wide and the stop 13: 11 × 24 (start, 22 pairs, check)
  // + 13 = 277; for the letter key 11 × 31 + 13 = 354, the 32 symbols counting the stop.
  EXPECT_EQ(danfe::Code128(alfanumerica.chave).modulos, 354);
  const std::string texto = TextoDoPdf(dir_ / "alfanumerica.pdf");
  // The printed key is grouped by four with the letters in place, its last group ending in the
  // computed check digit 7.
  EXPECT_NE(texto.find("3526 0712 ABC3 4501 DE35 5500 1000 0001 2311 2345 6787"), std::string::npos);
  // The CNPJ mask is applied to letters as to digits.
  EXPECT_NE(texto.find("12.ABC.345/01DE-35"), std::string::npos);
}

// 990 items: each printed exactly once, in order, on pages numbered k/N, every
// page but the last one full.
TEST_F(Danfe, InvoiceOf990ItemsShowsEveryItemOnceOnFullPages) {
  // The writer's XML is passed through win1252::ParaUtf8 before LerNota, which gets UTF-8 text
  // everywhere else in these tests.
  TNFe modelo = modelo::NFeDeItens(990);
  TNFeW escritor(modelo);
  escritor.GerarDocumento();
  const danfe::Nota n = danfe::LerNota(win1252::ParaUtf8(escritor.Gerador().ArquivoFormatoXML()));
  ASSERT_EQ(n.itens.size(), 990u);
  const fs::path pdf = Pdf(n);
  // Paginas gives -1 when pdfinfo prints no page count, which the ASSERT below stops on.
  const int paginas = Paginas(pdf);
  ASSERT_GT(paginas, 1);
  std::vector<int> porPagina;
  std::string vistos;
  for (int p = 1; p <= paginas; ++p) {
    const std::string texto = TextoDoPdf(pdf, p);
    EXPECT_NE(texto.find("FOLHA " + std::to_string(p) + "/" + std::to_string(paginas)), std::string::npos) << p;
    EXPECT_NE(texto.find("CHAVE DE ACESSO"), std::string::npos) << "header repeated on page " << p;
    int aqui = 0;
    for (const danfe::Item& it : n.itens) {
      // An item counts only as its code at the start of a line followed by a space, so a code that
      // is the beginning of another code, or that appears inside other text, is not counted for
      // it.
      const std::size_t vezes = Ocorrencias(texto, "\n" + it.cProd + " ");
      // Items not on this page are skipped; aqui counts only the ones found here.
      if (vezes == 0) continue;
      EXPECT_EQ(vezes, 1u) << it.cProd;
      // vistos collects codes page by page, so matching it against the full list shows that no
      // item was left out or repeated across pages and that the pages split the list in order.
      vistos += it.cProd + ",";
      ++aqui;
    }
    porPagina.push_back(aqui);
  }
  std::string esperados;
  for (const danfe::Item& it : n.itens) esperados += it.cProd + ",";
  EXPECT_EQ(vistos, esperados) << "every item once, in order";
  // Pages 2 .. N-1 hold the same number of one-line items; the last no more.
  for (int p = 2; p < paginas; ++p) EXPECT_EQ(porPagina[p - 1], porPagina[1]) << p;
  // The last page may be partly filled but never holds more than a full page, and never zero
  // items.
  EXPECT_LE(porPagina.back(), porPagina[1]);
  EXPECT_GT(porPagina.back(), 0);
}

TEST_F(Danfe, MarksTellWhatTheDocumentIs) {
  // Each of the four marks below is checked for both presence and absence in every case.
  const std::string semValor = "SEM VALOR FISCAL", cancelada = "NF-e CANCELADA";
  const std::string reconstruida = win1252::ParaUtf8("SEM ASSINATURA: NÃO É O XML ORIGINAL"_cp);
  const std::string semProtocolo = win1252::ParaUtf8("SEM PROTOCOLO DE AUTORIZAÇÃO"_cp);
  // The warning is compared with white space removed, as its lines may wrap differently in the
  // PDF.
  const std::string aviso = Compacto(win1252::ParaUtf8(kAvisoReconstruido));
  struct Caso {
    std::string nome;
    fs::path xml;
    bool canceladaPeloIndice;
    std::vector<std::string> marcas;
  };
  // canceladaPeloIndice is the only source of the cancelled mark here, since no event file is
  // written beside these samples.
  const std::vector<Caso> casos = {
      {"producao", kAmostras / "01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", false, {}},
      {"homologacao",
       kAmostras / "05_homologacao_SimplesNacional_CSOSN101_PR2017_assinatura-valida.xml",
       false,
       {semValor}},
      {"cancelada",
       kAmostras / "02_producao_16itens_ICMS-ST_IPI_IEST_fatura_volumes_SP2018_anonimizada.xml",
       true,
       {cancelada}},
      {"homologacao cancelada",
       kAmostras / "06_homologacao_SimplesNacional_CSOSN202_duplicata_RS2018.xml",
       true,
       {semValor, cancelada}},
      {"reconstruida", Reconstruida(), false, {reconstruida}},
      {"sem protocolo",
       kAmostras / "nfephp_35101158716523000119550010000000011003000000-nfe.xml",
       false,
       {semProtocolo, reconstruida, semValor}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const danfe::Nota n = danfe::LerNota(Ler(c.xml));
    // The braces set the first member of OpcoesDanfe from canceladaPeloIndice and leave the other
    // members at their defaults.
    const std::string texto = TextoDoPdf(Pdf(n, {c.canceladaPeloIndice}));
    // A mark must appear exactly when the case lists it, so an unexpected mark fails as much as a
    // missing one.
    for (const std::string& marca : {semValor, cancelada, reconstruida, semProtocolo}) {
      const bool esperada = std::find(c.marcas.begin(), c.marcas.end(), marca) != c.marcas.end();
      EXPECT_EQ(texto.find(marca) != std::string::npos, esperada) << marca;
    }
    // The reconstruction warning must be present exactly when the note is not signed.
    EXPECT_EQ(Compacto(texto).find(aviso) != std::string::npos, !n.assinada) << "the About tab's warning";
  }
}

// The blocks the layout lets out when the XML has nothing for them appear only when it has.
TEST_F(Danfe, OptionalBlocksOnlyWhenTheXmlHasThem) {
  // The titles are written as Windows-1252 literals and converted, so they match the UTF-8 text
  // pdftotext gives.
  const std::string entrega = win1252::ParaUtf8("INFORMAÇÕES DO LOCAL DE ENTREGA"_cp);
  const std::string issqn = win1252::ParaUtf8("CÁLCULO DO ISSQN"_cp), fatura = "FATURA / DUPLICATAS";
  struct Caso {
    std::string amostra;
    std::vector<std::string> blocos;
    std::vector<std::string> valores;
  };
  // Each case lists which of the three blocks must appear and values that must print inside them.
  const std::vector<Caso> casos = {
      {"01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", {fatura}, {"FATURA: 47686"}},
      {"05_homologacao_SimplesNacional_CSOSN101_PR2017_assinatura-valida.xml", {}, {}},
      {"brdanfe_nfe_with_entrega.xml", {entrega, fatura}, {"Av da Saudade, 1125 - Sala 01 e 02", "(19) 2104-6300"}},
      {"nfephp_11101284613439000180550010000004881093997017-nfe.xml", {issqn, fatura}, {"999911111"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.amostra);
    const std::string texto = TextoDoPdf(Pdf(danfe::LerNota(Ler(kAmostras / c.amostra))));
    // A block title must appear exactly when the case lists it.
    for (const std::string& bloco : {entrega, issqn, fatura}) {
      const bool esperado = std::find(c.blocos.begin(), c.blocos.end(), bloco) != c.blocos.end();
      EXPECT_EQ(texto.find(bloco) != std::string::npos, esperado) << bloco;
    }
    for (const std::string& valor : c.valores) EXPECT_NE(texto.find(valor), std::string::npos) << valor;
    // "R$ " followed by a newline would be a currency label printed with no value after it.
    EXPECT_EQ(texto.find("R$ \n"), std::string::npos) << "a label without its value";
  }
}

// Every optional block at once and 60 duplicatas: the first sheet keeps room for items, the
// duplicatas beyond its block go on in the additional information, nothing is lost.
TEST_F(Danfe, CrowdedFirstSheetLosesNothing) {
  // Starting from the delivery sample, the pickup place is copied from delivery, ISSQN is turned
  // on, 60 duplicatas replace the sample's own and 30 items are made from its items.
  danfe::Nota n = danfe::LerNota(Ler(kAmostras / "brdanfe_nfe_with_entrega.xml"));
  n.retirada = n.entrega;
  n.temIssqn = true;
  n.vServ = "90.00";
  n.duplicatas.clear();
  for (int i = 1; i <= 60; ++i)
    n.duplicatas.push_back({"D" + std::to_string(1000 + i), "2014-01-27", std::to_string(i) + ".00"});
  const std::vector<danfe::Item> modelo = n.itens;
  n.itens.clear();
  // The sample's items are reused in turn through the modulo; each copy gets a new code, P5000 to
  // P5029, so every item can be counted on its own.
  for (int i = 0; n.itens.size() < 30; ++i) {
    danfe::Item it = modelo[static_cast<std::size_t>(i) % modelo.size()];
    it.cProd = "P" + std::to_string(5000 + i);
    n.itens.push_back(it);
  }
  const fs::path pdf = Pdf(n);
  const std::string texto = TextoDoPdf(pdf);
  // Each duplicata number must appear exactly once in the whole text: none dropped where the block
  // runs out of room, none printed both in the block and in the additional information.
  for (const danfe::Duplicata& d : n.duplicatas) EXPECT_EQ(Ocorrencias(texto, d.nDup), 1u) << d.nDup;
  for (const danfe::Item& it : n.itens) EXPECT_EQ(Ocorrencias(texto, it.cProd + " "), 1u) << it.cProd;
  // The sample's item description must show on page 1, so the crowded blocks did not push every
  // item onto later sheets.
  EXPECT_GT(Ocorrencias(TextoDoPdf(pdf, 1), "Tijolo Macico"), 0u) << "items begin on the first sheet";
}

// A cancellation-style event with its response; key, event type and response cStat vary,
// everything else is fixed. The Id is "ID" + type + key + "01".
std::string EventoDeCancelamento(const std::string& chave, const std::string& tipo, const std::string& cStat) {
  return R"(<procEventoNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><evento versao="1.00">)"
         R"(<infEvento Id="ID)" +
         tipo + chave + R"(01"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>34128745000152</CNPJ><chNFe>)" + chave +
         R"(</chNFe><dhEvento>2018-08-18T10:00:00-03:00</dhEvento><tpEvento>)" + tipo +
         R"(</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">)"
         R"(<descEvento>Cancelamento</descEvento><nProt>135180557351415</nProt><xJust>Erro na digitacao dos itens)"
         R"(</xJust></detEvento></infEvento></evento><retEvento versao="1.00"><infEvento><tpAmb>1</tpAmb>)"
         R"(<verAplic>SP_EVENTOS</verAplic><cOrgao>35</cOrgao><cStat>)" +
         cStat + R"(</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>)" + chave +
         R"(</chNFe><tpEvento>)" + tipo +
         R"(</tpEvento><nSeqEvento>1</nSeqEvento>)"
         R"(<dhRegEvento>2018-08-18T10:00:05-03:00</dhRegEvento><nProt>135180560000001</nProt></infEvento>)"
         R"(</retEvento></procEventoNFe>)";
}

// An event summary carrying only key and type, with no response status.
std::string ResumoDeEvento(const std::string& chave, const std::string& tipo) {
  return R"(<resEvento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.01"><cOrgao>35</cOrgao>)"
         R"(<CNPJ>34128745000152</CNPJ><chNFe>)" +
         chave + R"(</chNFe><dhEvento>2018-08-18T10:00:00-03:00</dhEvento><tpEvento>)" + tipo +
         R"(</tpEvento><nSeqEvento>1</nSeqEvento><xEvento>Cancelamento</xEvento>)"
         R"(<dhRecbto>2018-08-18T10:00:05-03:00</dhRecbto><nProt>135180560000001</nProt></resEvento>)";
}

// A note summary whose cSitNFe is given by the caller.
std::string ResumoDaNota(const std::string& chave, const std::string& situacao) {
  return R"(<resNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.01"><chNFe>)" + chave +
         R"(</chNFe><CNPJ>34128745000152</CNPJ><xNome>Alimentos Ltda.</xNome><IE>803879214167</IE>)"
         R"(<dhEmi>2018-08-17T15:28:22-03:00</dhEmi><tpNF>1</tpNF><vNF>3251.92</vNF>)"
         R"(<digVal>qHx3W8T0kq7nZl2S3sYbU4x6m1E=</digVal><dhRecbto>2018-08-17T15:29:34-03:00</dhRecbto>)"
         R"(<nProt>135180557351415</nProt><cSitNFe>)" +
         situacao + "</cSitNFe></resNFe>";
}

TEST_F(Danfe, CancellationEventBesideTheFileMarksIt) {
  // Sample 01 is copied under this key's name; outra is a different key for the event of another
  // note.
  const std::string chave = "35180834128745000152550010000476861118934859";
  const std::string outra = "35180834128745000152550010000476491552806942";
  struct Caso {
    std::string nome, arquivo, evento;
    bool cancelada;
  };
  // In these cases a note counts as cancelled when a file named with its key holds event 110111 or
  // 110112 with cStat 135 or 155, a resEvento of 110111 or 110112, or a resNFe with cSitNFe 3; the
  // right content under a name without the key does not count.
  const std::vector<Caso> casos = {
      {"registrado", chave + "-procEventoNFe-110111-01.xml", EventoDeCancelamento(chave, "110111", "135"), true},
      {"fora de prazo", chave + "-evento-110111-01.xml", EventoDeCancelamento(chave, "110111", "155"), true},
      {"recusado", chave + "-evento-110111-01.xml", EventoDeCancelamento(chave, "110111", "573"), false},
      {"ciencia", chave + "-evento-210210-01.xml", EventoDeCancelamento(chave, "210210", "135"), false},
      {"de outra nota", outra + "-evento-110111-01.xml", EventoDeCancelamento(outra, "110111", "135"), false},
      {"nome sem a chave", "cancelamento.xml", EventoDeCancelamento(chave, "110111", "135"), false},
      {"resumo do evento", chave + "-resEvento-110111-01.xml", ResumoDeEvento(chave, "110111"), true},
      {"resumo de outro evento", chave + "-resEvento-610600-01.xml", ResumoDeEvento(chave, "610600"), false},
      {"por substituicao", chave + "-evento-110112-01.xml", EventoDeCancelamento(chave, "110112", "135"), true},
      {"resumo da nota cancelada", chave + "-resumo.xml", ResumoDaNota(chave, "3"), true},
      {"resumo da nota autorizada", chave + "-resumo.xml", ResumoDaNota(chave, "1"), false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case gets its own subfolder, so only its own event file sits beside the note.
    const fs::path pasta = dir_ / c.nome;
    fs::create_directories(pasta);
    const fs::path xml = pasta / (chave + "-nfe.xml");
    fs::copy_file(kAmostras / "01_producao_41itens_ICMS-ST_fatura_volumes_SP2018_anonimizada.xml", xml);
    Gravar(pasta / c.arquivo, c.evento);
    // CanceladaAoLado decides from the files beside the XML; the PDF drawn from the same path must
    // agree, as the mark below shows.
    EXPECT_EQ(danfe::CanceladaAoLado(xml, chave), c.cancelada);
    const std::string texto = TextoDoPdf(danfe::GravarDanfe(xml));
    EXPECT_EQ(texto.find("NF-e CANCELADA") != std::string::npos, c.cancelada);
  }
}

// Each input must throw ErroDanfe of the stated kind; returning normally is a failure, and any
// other exception type escapes the catch and fails the test.
TEST(LerNota, WhatIsNotAnNFeIsRefusedWithItsKind) {
  using Tipo = danfe::ErroDanfe::Tipo;
  struct Caso {
    std::string nome, xml;
    Tipo tipo;
  };
  // Empty input, plain text, HTML and any document with a DTD count as not XML; an event is
  // another document; an NFe without infNFe or with a short or lowercase key is incomplete.
  const std::vector<Caso> casos = {
      {"vazio", "", Tipo::NaoEXml},
      {"texto", "isto nao e XML", Tipo::NaoEXml},
      {"html", "<html><body>Chave de acesso</body>", Tipo::NaoEXml},
      {"com DTD", "<!DOCTYPE NFe [<!ENTITY x \"y\">]><NFe/>", Tipo::NaoEXml},
      {"evento", EventoDeCancelamento("35180834128745000152550010000476861118934859", "110111", "135"),
       Tipo::OutroDocumento},
      {"sem infNFe", R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"/>)", Tipo::NFeIncompleta},
      {"chave curta", R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe123"/></NFe>)",
       Tipo::NFeIncompleta},
      {"chave minuscula", R"(<NFe><infNFe Id="NFe35180834128745000152550010000476861118934abc"/></NFe>)",
       Tipo::NFeIncompleta},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    try {
      // The result is ignored; only the exception and its kind are checked.
      danfe::LerNota(c.xml);
      ADD_FAILURE() << "accepted";
    } catch (const danfe::ErroDanfe& e) {
      EXPECT_EQ(e.tipo(), c.tipo) << e.what();
    }
  }
}

// Values as long as the layout lets them be, in the widest letter, markup and
// control characters: the drawing stays whole.
TEST_F(Danfe, LongestValuesStayInsideTheDocument) {
  // Field values are made 60 letters long, with markup in destNome and a control character in
  // natNatOp-style text, so escaping and clipping are tested together.
  const std::string longo(60, 'W');
  danfe::Nota n;
  n.chave = "35180834128745000152550010000476861118934859";
  n.emitNome = longo;
  n.destNome = "<b>&amp;" + longo;
  n.natOp = std::string("linha\x01") + longo;
  n.infAdFisco = std::string(2000, 'W');
  n.infCpl = std::string(5000, 'x') + " FIM";
  // 20 integer digits, which must print grouped in full as checked below.
  n.vNF = "99999999999999999999.99";
  n.assinada = true;
  for (int i = 0; i < 3; ++i) {
    danfe::Item it;
    it.cProd = longo;
    it.xProd = std::string(120, 'W');
    it.infAdProd = std::string(500, 'd');
    it.vProd = "1234567890123.45";
    n.itens.push_back(it);
  }
  // The note is built by hand rather than read, so only the fields set here are filled.
  const fs::path pdf = Pdf(n);
  const int paginas = Paginas(pdf);
  // 2000 plus 5000 characters of additional information cannot fit on one sheet, so at least one
  // more page must follow.
  EXPECT_GE(paginas, 2) << "the additional information goes on on a further sheet";
  const std::string texto = TextoDoPdf(pdf);
  // The total keeps all 20 integer digits, grouped by dots, with a comma before the cents.
  EXPECT_NE(texto.find("99.999.999.999.999.999.999,99"), std::string::npos);
  // A value too long for its column wraps whole in its cell, no digit cut.
  EXPECT_EQ(Ocorrencias(Compacto(texto), "1.234.567.890.123,45"), 3u);
  // Nothing of the additional information is lost: all of it, its last word on the last sheet.
  EXPECT_EQ(Ocorrencias(Compacto(texto), "x"), 5000u);
  // FIM is the last word of infCpl, so finding it on the last page shows the text ran to its end.
  EXPECT_NE(TextoDoPdf(pdf, paginas).find("FIM"), std::string::npos);
}

}  // namespace
