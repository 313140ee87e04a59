/*
 * Reads a saved NF-e text into a Nota and recognises cancellations saved beside it. LerNota parses
 * the text, checks the root (nfeProc or NFe), the infNFe and the form of its key, then copies each
 * group into the Nota as text. The lookup helpers give empty results for a null parent, so a
 * missing group simply leaves its fields empty. LerVolumes merges the volume groups and LerItem
 * reads each det. ECancelamento classifies one text as a cancellation of a key, and
 * CanceladaAoLado feeds it the files in the NF-e's directory whose names hold that key.
 */
#include "danfe/Nota.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>

#include "dfe/DocumentoRecebido.h"
#include "dfe/Xml.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"

namespace danfe {

namespace {

using dfexml::No;

// Elements are matched by local name: files rebuilt by older programs do not
// always carry the NF-e namespace on every element.
bool Chama(const No* no, const char* nome) {
  // Null, text and comment nodes never match.
  return no && no->type == XML_ELEMENT_NODE && xmlStrEqual(no->name, reinterpret_cast<const xmlChar*>(nome));
}

// Finds the first direct child with this name; deeper elements are not searched.
No* Filho(No* pai, const char* nome) {
  if (!pai) return nullptr;
  for (No* f = pai->children; f; f = f->next)
    if (Chama(f, nome)) return f;
  return nullptr;
}

std::vector<No*> Filhos(No* pai, const char* nome) {
  std::vector<No*> v;
  if (!pai) return v;
  for (No* f = pai->children; f; f = f->next)
    if (Chama(f, nome)) v.push_back(f);
  return v;
}

// The only element child, as in ICMS/ICMS00 or IPI/IPITrib.
No* Unico(No* pai) {
  // Text and comment children are skipped. When the group holds several elements, the first one is
  // taken.
  if (!pai) return nullptr;
  for (No* f = pai->children; f; f = f->next)
    if (f->type == XML_ELEMENT_NODE) return f;
  return nullptr;
}

// Each newline, carriage return or tab becomes one space, so "a\r\nb" becomes "a  b" with two
// spaces.
std::string T(No* no) {
  if (!no) return {};
  std::string s = dfexml::Texto(no);
  // One line per value: the drawing wraps it where the box needs.
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return s;
}
std::string T(No* pai, const char* nome) { return T(Filho(pai, nome)); }

// Tries CNPJ, then CPF, then idEstrangeiro. It returns the first one present, even when its text
// is empty.
std::string Documento(No* pai) {
  for (const char* nome : {"CNPJ", "CPF", "idEstrangeiro"})
    if (No* no = Filho(pai, nome)) return T(no);
  return {};
}

// The values follow Endereco's field order, because aggregate initialisation assigns by position.
Endereco LerEndereco(No* e) {
  return {T(e, "xLgr"), T(e, "nro"), T(e, "xCpl"), T(e, "xBairro"),
          T(e, "xMun"), T(e, "UF"),  T(e, "CEP"),  T(e, "fone")};
}

// Exact sum of decimal texts with up to `casas` decimals ("" when none has a
// value); nullopt when one is not such a decimal or the sum leaves the range.
std::optional<std::string> Somar(const std::vector<std::string>& valores, int casas) {
  // Adds in integers scaled by 10^casas. With casas 3, "1.5" becomes 1500 and "2.25" becomes 2250,
  // so the total 3750 prints as "3.750". The 15-digit limit and the overflow builtins keep every
  // step inside int64.
  std::int64_t total = 0, escala = 1;
  for (int i = 0; i < casas; ++i) escala *= 10;
  bool algum = false;
  for (const std::string& v : valores) {
    if (v.empty()) continue;
    const std::size_t ponto = v.find('.');
    const std::string inteiro = v.substr(0, ponto);
    std::string fracao = ponto == std::string::npos ? "" : v.substr(ponto + 1);
    const auto digitos = [](const std::string& t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (inteiro.empty() || inteiro.size() > 15 || !digitos(inteiro) || !digitos(fracao) ||
        fracao.size() > static_cast<std::size_t>(casas))
      return std::nullopt;
    // Pads the fraction to exactly `casas` digits, so "5" reads as 500 thousandths.
    fracao.resize(static_cast<std::size_t>(casas), '0');
    std::int64_t valor = std::stoll(inteiro);
    if (__builtin_mul_overflow(valor, escala, &valor) ||
        __builtin_add_overflow(valor, fracao.empty() ? 0 : std::stoll(fracao), &valor) ||
        __builtin_add_overflow(total, valor, &total))
      return std::nullopt;
    algum = true;
  }
  // When every value was empty, the result is an empty text, not "0".
  if (!algum) return std::string();
  // Only digit texts are added, so the total is never negative and division and remainder split it
  // directly. Total 3050 with scale 1000 gives "3" and a remainder "50", padded to "050".
  std::string s = std::to_string(total / escala);
  if (casas > 0) {
    const std::string f = std::to_string(total % escala);
    s += "." + std::string(static_cast<std::size_t>(casas) - f.size(), '0') + f;
  }
  return s;
}

void LerVolumes(No* transp, Nota& n) {
  const std::vector<No*> vols = Filhos(transp, "vol");
  // With no vol group, all six volume fields stay empty.
  if (vols.empty()) return;
  std::vector<std::string> q, pb, pl;
  for (No* v : vols) {
    q.push_back(T(v, "qVol"));
    pb.push_back(T(v, "pesoB"));
    pl.push_back(T(v, "pesoL"));
  }
  // One group is shown as written; several are added up, or "VÁRIOS" when they cannot be.
  const std::string varios = win1252::ParaUtf8("VÁRIOS"_cp);
  // A single group is copied as written, even if it is not a decimal. With several groups, empty
  // values are skipped, so "2" and "3" give "5". One value that is not a decimal within `casas`
  // places makes the whole field VÁRIOS.
  const auto total = [&](const std::vector<std::string>& valores, int casas) {
    return vols.size() == 1 ? valores.front() : Somar(valores, casas).value_or(varios);
  };
  n.qVol = total(q, 0);
  n.pesoB = total(pb, 3);
  n.pesoL = total(pl, 3);
  // Keeps the first group's text only when every group has the same text, empty included. Any
  // difference gives VÁRIOS.
  const auto comum = [&](const char* tag) {
    std::string primeiro = T(vols.front(), tag);
    for (No* v : vols)
      if (T(v, tag) != primeiro) return varios;
    return primeiro;
  };
  n.esp = comum("esp");
  n.marca = comum("marca");
  n.nVol = comum("nVol");
}

Local LerLocal(No* l) {
  if (!l) return {};
  // presente marks that the group exists, since all its fields may be empty.
  return {true, T(l, "xNome"), Documento(l), T(l, "IE"), LerEndereco(l)};
}

Item LerItem(No* det) {
  Item it;
  // Empty when the det has no nItem attribute.
  it.nItem = dfexml::Atributo(det, "nItem").value_or("");
  No* prod = Filho(det, "prod");
  it.cProd = T(prod, "cProd");
  it.xProd = T(prod, "xProd");
  it.NCM = T(prod, "NCM");
  it.CFOP = T(prod, "CFOP");
  it.uCom = T(prod, "uCom");
  it.qCom = T(prod, "qCom");
  it.vUnCom = T(prod, "vUnCom");
  it.vDesc = T(prod, "vDesc");
  it.vProd = T(prod, "vProd");
  it.infAdProd = T(det, "infAdProd");
  No* imposto = Filho(det, "imposto");
  // ICMS wraps one element named after the tax situation. CSOSN is read in preference to CST, and
  // orig goes in front, so orig "0" with CST "00" gives "000".
  if (No* icms = Unico(Filho(imposto, "ICMS"))) {
    const std::string cst = Filho(icms, "CSOSN") ? T(icms, "CSOSN") : T(icms, "CST");
    it.cst = T(icms, "orig") + cst;
    it.vBC = T(icms, "vBC");
    it.pICMS = T(icms, "pICMS");
    it.vICMS = T(icms, "vICMS");
    it.vBCST = T(icms, "vBCST");
    it.vICMSST = T(icms, "vICMSST");
  }
  // Only IPITrib supplies vIPI and pIPI; any other IPI child leaves them empty.
  if (No* ipiTrib = Filho(Filho(imposto, "IPI"), "IPITrib")) {
    it.vIPI = T(ipiTrib, "vIPI");
    it.pIPI = T(ipiTrib, "pIPI");
  }
  return it;
}

}  // namespace

Nota LerNota(std::string_view xml) {
  const dfexml::Documento doc = dfexml::LerXml(xml);
  // A null document means the text did not parse as XML.
  if (!doc) throw ErroDanfe(ErroDanfe::Tipo::NaoEXml, std::string("o arquivo não é XML bem formado"_cp));
  No* raiz = dfexml::Raiz(doc);
  if (!Chama(raiz, "nfeProc") && !Chama(raiz, "NFe"))
    throw ErroDanfe(ErroDanfe::Tipo::OutroDocumento,
                    std::string("o arquivo não é uma NF-e (seu elemento principal é "_cp) +
                        dfexml::ParaMensagem(dfexml::Nome(raiz)) + ")");
  // A bare NFe is its own root; under nfeProc the first NFe child is used.
  No* nfe = Chama(raiz, "NFe") ? raiz : Filho(raiz, "NFe");
  No* inf = Filho(nfe, "infNFe");
  if (!inf)
    throw ErroDanfe(ErroDanfe::Tipo::NFeIncompleta, std::string("o arquivo não traz os dados da NF-e (infNFe)"_cp));
  Nota n;
  const std::string id = dfexml::Atributo(inf, "Id").value_or("");
  // Only an Id starting with "NFe" gives a key. Any other Id leaves the key empty, and the form
  // check below then rejects it.
  n.chave = id.starts_with("NFe") ? id.substr(3) : "";
  // The key's form (letters only where the CNPJ may hold them); its check digit is not required, so
  // that a document whose key was altered can still be seen.
  const bool chaveValida = n.chave.size() == kTamanhoChaveAcesso &&
                           DigitoDaChave(std::string_view(n.chave).substr(0, 43)) >= 0 && n.chave.back() >= '0' &&
                           n.chave.back() <= '9';
  if (!chaveValida)
    throw ErroDanfe(ErroDanfe::Tipo::NFeIncompleta,
                    std::string("a NF-e não traz uma chave de acesso de 44 caracteres"_cp));
  // An absent version stays empty; ModalidadeFrete then reads it as a newer layout.
  n.versao = dfexml::Atributo(inf, "versao").value_or("");

  No* ide = Filho(inf, "ide");
  n.natOp = T(ide, "natOp");
  n.serie = T(ide, "serie");
  n.nNF = T(ide, "nNF");
  // dhEmi wins over the older dEmi when present. The exit is handled the same way: dhSaiEnt
  // carries date and time together, while the older pair keeps the time apart in horaSaida.
  n.emissao = Filho(ide, "dhEmi") ? T(ide, "dhEmi") : T(ide, "dEmi");
  if (Filho(ide, "dhSaiEnt")) {
    n.saida = T(ide, "dhSaiEnt");
  } else {
    n.saida = T(ide, "dSaiEnt");
    n.horaSaida = T(ide, "hSaiEnt");
  }
  n.tpNF = T(ide, "tpNF");
  n.tpAmb = T(ide, "tpAmb");
  n.tpEmis = T(ide, "tpEmis");
  n.dhCont = T(ide, "dhCont");
  n.xJust = T(ide, "xJust");

  No* emit = Filho(inf, "emit");
  n.emitNome = T(emit, "xNome");
  n.emitFantasia = T(emit, "xFant");
  n.emitDoc = Documento(emit);
  n.emitIE = T(emit, "IE");
  n.emitIEST = T(emit, "IEST");
  n.emitIM = T(emit, "IM");
  n.crt = T(emit, "CRT");
  n.emitEnd = LerEndereco(Filho(emit, "enderEmit"));

  No* dest = Filho(inf, "dest");
  n.destNome = T(dest, "xNome");
  n.destDoc = Documento(dest);
  n.destIE = T(dest, "IE");
  n.destEnd = LerEndereco(Filho(dest, "enderDest"));
  n.retirada = LerLocal(Filho(inf, "retirada"));
  n.entrega = LerLocal(Filho(inf, "entrega"));

  // temCobranca is set by the presence of cobr alone, even without fat or any dup.
  if (No* cobr = Filho(inf, "cobr")) {
    n.temCobranca = true;
    No* fat = Filho(cobr, "fat");
    n.nFat = T(fat, "nFat");
    n.vOrig = T(fat, "vOrig");
    n.vDescFat = T(fat, "vDesc");
    n.vLiq = T(fat, "vLiq");
    for (No* d : Filhos(cobr, "dup")) n.duplicatas.push_back({T(d, "nDup"), T(d, "dVenc"), T(d, "vDup")});
  }

  No* total = Filho(inf, "total");
  No* icms = Filho(total, "ICMSTot");
  n.vBC = T(icms, "vBC");
  n.vICMS = T(icms, "vICMS");
  n.vBCST = T(icms, "vBCST");
  n.vST = T(icms, "vST");
  n.vProd = T(icms, "vProd");
  n.vFrete = T(icms, "vFrete");
  n.vSeg = T(icms, "vSeg");
  n.vDesc = T(icms, "vDesc");
  n.vOutro = T(icms, "vOutro");
  n.vIPI = T(icms, "vIPI");
  n.vNF = T(icms, "vNF");
  n.vTotTrib = T(icms, "vTotTrib");
  if (No* iss = Filho(total, "ISSQNtot")) {
    n.temIssqn = true;
    n.vServ = T(iss, "vServ");
    n.vBCISS = T(iss, "vBC");
    n.vISS = T(iss, "vISS");
  }
  // The IBS and CBS values sit one level deeper, inside gIBS and gCBS.
  if (No* ibscbs = Filho(total, "IBSCBSTot")) {
    n.vIBS = T(Filho(ibscbs, "gIBS"), "vIBS");
    n.vCBS = T(Filho(ibscbs, "gCBS"), "vCBS");
  }
  // ISTot and vNFTot are optional; with a null parent they stay empty.
  n.vIS = T(Filho(total, "ISTot"), "vIS");
  n.vNFTot = T(total, "vNFTot");

  No* transp = Filho(inf, "transp");
  n.modFrete = T(transp, "modFrete");
  No* transporta = Filho(transp, "transporta");
  n.transpNome = T(transporta, "xNome");
  n.transpDoc = Documento(transporta);
  n.transpIE = T(transporta, "IE");
  n.transpEnder = T(transporta, "xEnder");
  n.transpMun = T(transporta, "xMun");
  n.transpUF = T(transporta, "UF");
  No* veiculo = Filho(transp, "veicTransp");
  // A trailer group supplies plate, UF and RNTC only when there is no vehicle group.
  if (!veiculo) veiculo = Filho(transp, "reboque");
  n.placa = T(veiculo, "placa");
  n.placaUF = T(veiculo, "UF");
  n.rntc = T(veiculo, "RNTC");
  LerVolumes(transp, n);

  No* infAdic = Filho(inf, "infAdic");
  n.infAdFisco = T(infAdic, "infAdFisco");
  n.infCpl = T(infAdic, "infCpl");

  for (No* det : Filhos(inf, "det")) n.itens.push_back(LerItem(det));

  // The protocol is looked for only under nfeProc, so a bare NFe never has one. temProtocolo also
  // needs a non-empty nProt, not just the element.
  if (No* prot = Filho(Chama(raiz, "nfeProc") ? Filho(raiz, "protNFe") : nullptr, "infProt")) {
    n.nProt = T(prot, "nProt");
    n.dhRecbto = T(prot, "dhRecbto");
    n.cStatProtocolo = T(prot, "cStat");
    n.temProtocolo = !n.nProt.empty();
  }
  // Only a Signature directly under NFe counts.
  n.assinada = Filho(nfe, "Signature") != nullptr;
  return n;
}

bool ECancelamento(std::string_view xml, std::string_view chave) {
  const dfexml::Documento doc = dfexml::LerXml(xml);
  No* raiz = dfexml::Raiz(doc);
  // The summaries the distribution gives a recipient that has not manifested itself yet are the
  // service's own record: of the NF-e (situation 3, cancelled) or of the cancellation event.
  if (Chama(raiz, "resNFe")) return T(raiz, "chNFe") == chave && T(raiz, "cSitNFe") == "3";
  if (Chama(raiz, "resEvento"))
    return EventoDeCancelamento(T(raiz, "tpEvento")) && T(raiz, "chNFe") == chave && !T(raiz, "nProt").empty();
  // Any other root, an NFe included, is not a cancellation.
  if (!Chama(raiz, "procEventoNFe")) return false;
  // The request and the return both have a child named infEvento, under different parents. The
  // type and key come from the request, and cStat from the return.
  No* evento = Filho(Filho(raiz, "evento"), "infEvento");
  No* retorno = Filho(Filho(raiz, "retEvento"), "infEvento");
  const std::string cStat = T(retorno, "cStat");
  return EventoDeCancelamento(T(evento, "tpEvento")) && T(evento, "chNFe") == chave &&
         (cStat == "135" || cStat == "136" || cStat == "155");
}

bool CanceladaAoLado(const std::filesystem::path& arquivoNFe, std::string_view chave) {
  namespace fs = std::filesystem;
  // An empty key would be found in every file name.
  if (chave.empty()) return false;
  std::error_code ec;
  // A bare file name is looked up in the current directory.
  const fs::path pasta = arquivoNFe.has_parent_path() ? arquivoNFe.parent_path() : fs::path(".");
  constexpr std::uintmax_t kMaiorEvento = 1 << 20;  // an event is a few kB
  // An error opening or advancing the directory ends the scan, with false unless a cancellation
  // was already found.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string nome = p.filename().string();
    std::error_code ec2;
    // Keeps only .xml files whose names hold the key, and never the NF-e file itself, however its
    // path is spelled.
    if (nome.find(chave) == std::string::npos || p.extension() != ".xml" || fs::equivalent(p, arquivoNFe, ec2))
      continue;
    // Skips files larger than 1 MiB and files whose type or size cannot be read, without opening
    // them.
    if (!it->is_regular_file(ec2) || it->file_size(ec2) > kMaiorEvento || ec2) continue;
    std::ifstream f(p, std::ios::binary);
    const std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty text and is passed over.
    if (f.is_open() && ECancelamento(texto, chave)) return true;
  }
  return false;
}

}  // namespace danfe
