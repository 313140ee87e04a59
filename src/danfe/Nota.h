#pragma once
// What the DANFE shows of an NF-e, read from its saved XML: the nfeProc the
// certificate route saves (layout 4.00, 2026 groups included), a bare NFe,
// 3.10, and the 2.00 files the portal route rebuilds. Values are kept as the
// XML writes them (UTF-8 text, decimals with a point, ISO dates); the drawing
// formats them. An absent tag is an empty string.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace danfe {

// A file that cannot be drawn as a DANFE; the message is Portuguese, Windows-1252.
class ErroDanfe : public std::runtime_error {
 public:
  // OutroDocumento: well-formed XML of another kind (an event, a summary).
  enum class Tipo { NaoEXml, OutroDocumento, NFeIncompleta };
  ErroDanfe(Tipo tipo, const std::string& mensagem) : std::runtime_error(mensagem), tipo_(tipo) {}
  Tipo tipo() const { return tipo_; }

 private:
  Tipo tipo_;
};

struct Endereco {
  std::string xLgr, nro, xCpl, xBairro, xMun, UF, CEP, fone;
};

// A place of pick-up or delivery other than the parties' addresses (groups retirada, entrega).
struct Local {
  bool presente = false;
  std::string nome, doc, IE;
  Endereco endereco;
};

struct Item {
  std::string nItem, cProd, xProd, infAdProd, NCM, cst, CFOP, uCom, qCom, vUnCom, vDesc, vProd;
  std::string vBC, pICMS, vICMS, vBCST, vICMSST, vIPI, pIPI;
};

struct Duplicata {
  std::string nDup, dVenc, vDup;
};

struct Nota {
  std::string versao;  // of infNFe: "4.00", "3.10", "2.00"
  std::string chave;   // 44 characters, from infNFe/@Id

  // ide; the dates as written (dhEmi, or dEmi of 2.00)
  std::string natOp, serie, nNF, emissao, saida, horaSaida, tpNF, tpAmb, tpEmis, dhCont, xJust;

  std::string emitNome, emitFantasia, emitDoc, emitIE, emitIEST, emitIM, crt;
  Endereco emitEnd;
  std::string destNome, destDoc, destIE;
  Endereco destEnd;
  Local retirada, entrega;

  bool temCobranca = false;
  std::string nFat, vOrig, vDescFat, vLiq;
  std::vector<Duplicata> duplicatas;

  // total/ICMSTot, ISSQNtot and the 2026 groups (IBSCBSTot, ISTot)
  std::string vBC, vICMS, vBCST, vST, vProd, vFrete, vSeg, vDesc, vOutro, vIPI, vNF, vTotTrib;
  bool temIssqn = false;
  std::string vServ, vBCISS, vISS;
  std::string vIBS, vCBS, vIS, vNFTot;

  std::string modFrete, transpNome, transpDoc, transpIE, transpEnder, transpMun, transpUF;
  std::string placa, placaUF, rntc;
  // Volumes: the groups added up when there are several; texts that differ become "VÁRIOS".
  std::string qVol, esp, marca, nVol, pesoB, pesoL;

  std::string infAdFisco, infCpl;

  bool temProtocolo = false;
  std::string nProt, dhRecbto, cStatProtocolo;
  bool assinada = false;  // carries the issuer's XML signature (a rebuilt file does not)

  std::vector<Item> itens;
};

// Reads an NF-e from the text of its file. Throws ErroDanfe when the text is
// not XML or not an NF-e (no infNFe with a 44-character key in its Id).
Nota LerNota(std::string_view xml);

// Whether this text is a registered cancellation of the NF-e `chave`: a
// cancellation event (procEventoNFe of type 110111 or 110112) whose return
// registered it (135, 136 or 155), the distribution's summary of one (resEvento
// with its protocol), or the summary of the NF-e saying it is cancelled (resNFe
// with cSitNFe 3).
bool ECancelamento(std::string_view xml, std::string_view chave);
// Whether a cancellation of `chave` lies beside `arquivoNFe`: an XML file in
// its directory whose name holds the key (as the sync names its documents).
bool CanceladaAoLado(const std::filesystem::path& arquivoNFe, std::string_view chave);

}  // namespace danfe
