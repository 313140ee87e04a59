/*
 * Reads one decoded document from the distribution service, picks its kind from the root element
 * in the NF-e namespace, and copies into DescricaoDocumento the fields that kind carries. The
 * result is checked (access key, event type and sequence) before it is returned, because
 * NomeDoDocumento builds a file name straight from those fields. ReconhecerNome goes the other
 * way: it accepts only names of the forms NomeDoDocumento writes and tells their kind. This lets a
 * directory listing be classified without opening the files. The helpers read the text of a direct
 * child and turn it into small numbers or two-digit sequences.
 */
#include "dfe/DocumentoRecebido.h"

#include <regex>

#include "dfe/Xml.h"
#include "util/ChaveAcesso.h"

namespace {

using dfexml::Filho;
using dfexml::kNsNFe;
using dfexml::No;
using dfexml::Texto;

// True only when the length lies in [min, max] and every character is an ASCII digit. An empty
// string passes only when min is 0.
bool Digitos(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Looks only at a direct child in the NF-e namespace, not at deeper descendants.
std::string Em(No* pai, const char* nome) { return Texto(Filho(pai, kNsNFe, nome)); }

// CNPJ wins. CPF is read only when the CNPJ text comes back empty.
std::string CnpjOuCpf(No* pai) {
  std::string s = Em(pai, "CNPJ");
  return s.empty() ? Em(pai, "CPF") : s;
}

// Accepts 1 to 4 digits, so std::stoi never sees a sign, a letter or an overflow. For example,
// "100" gives 100, while "", "1a" and "12345" all give 0.
int Numero(const std::string& s) { return Digitos(s, 1, 4) ? std::stoi(s) : 0; }

// Pads one digit to two, so "1" gives "01" and "12" stays as it is. "" and "123" both give "",
// which later turns an event into Desconhecido.
std::string Sequencia(const std::string& s) {
  if (!Digitos(s, 1, 2)) return "";
  return s.size() == 1 ? "0" + s : s;
}

}  // namespace

// An exact match on the two type codes. A prefix or extra blanks do not count.
bool EventoDeCancelamento(std::string_view tpEvento) { return tpEvento == "110111" || tpEvento == "110112"; }

DescricaoDocumento DescreverDocumento(std::string_view xml) {
  DescricaoDocumento d;
  const dfexml::Documento doc = dfexml::LerXml(xml);
  // Text that cannot be parsed yields the default description: Desconhecido with every field
  // empty.
  if (!doc) return d;
  No* raiz = dfexml::Raiz(doc);
  if (dfexml::EElemento(raiz, kNsNFe, "nfeProc")) {
    No* inf = dfexml::Buscar(raiz, kNsNFe, "infNFe");
    No* emit = Filho(inf, kNsNFe, "emit");
    No* ide = Filho(inf, kNsNFe, "ide");
    No* prot = dfexml::Buscar(Filho(raiz, kNsNFe, "protNFe"), kNsNFe, "infProt");
    d.tipo = TipoDocumento::Original;
    // Prefers the key the authorisation protocol states. Only without one does it fall back to
    // infNFe's Id attribute, with its "NFe" prefix cut off by the rfind(…, 0) prefix test.
    d.chave = Em(prot, "chNFe");
    if (d.chave.empty()) {
      const std::string id = dfexml::Atributo(inf, "Id").value_or("");
      if (id.rfind("NFe", 0) == 0) d.chave = id.substr(3);
    }
    d.emitente = CnpjOuCpf(emit);
    d.nomeEmitente = Em(emit, "xNome");
    d.dhEmi = Em(ide, "dhEmi");
    // Older layouts carry only a date in dEmi, with no time.
    if (d.dhEmi.empty()) d.dhEmi = Em(ide, "dEmi");
    d.valor = Texto(dfexml::Buscar(Filho(inf, kNsNFe, "total"), kNsNFe, "vNF"));
    d.protocolo = Em(prot, "nProt");
    d.dhRecbto = Em(prot, "dhRecbto");
    // For originals this is the protocol's cStat (e.g. 100); for summaries it is cSitNFe (1 to 3).
    // The two scales must not be compared.
    d.situacao = Numero(Em(prot, "cStat"));
  } else if (dfexml::EElemento(raiz, kNsNFe, "resNFe")) {
    d.tipo = TipoDocumento::Resumo;
    d.chave = Em(raiz, "chNFe");
    d.emitente = CnpjOuCpf(raiz);
    d.nomeEmitente = Em(raiz, "xNome");
    d.dhEmi = Em(raiz, "dhEmi");
    d.valor = Em(raiz, "vNF");
    d.protocolo = Em(raiz, "nProt");
    d.dhRecbto = Em(raiz, "dhRecbto");
    d.situacao = Numero(Em(raiz, "cSitNFe"));
  } else if (dfexml::EElemento(raiz, kNsNFe, "procEventoNFe")) {
    // Two elements are named infEvento here: the signed event itself, and the service's
    // registration reply. Key, author, type and sequence come from the first; protocol, time and
    // status come from the reply.
    No* inf = Filho(Filho(raiz, kNsNFe, "evento"), kNsNFe, "infEvento");
    No* ret = Filho(Filho(raiz, kNsNFe, "retEvento"), kNsNFe, "infEvento");
    d.tipo = TipoDocumento::Evento;
    d.chave = Em(inf, "chNFe");
    d.emitente = CnpjOuCpf(inf);
    d.tpEvento = Em(inf, "tpEvento");
    d.nSeqEvento = Sequencia(Em(inf, "nSeqEvento"));
    d.xEvento = Texto(dfexml::Buscar(Filho(inf, kNsNFe, "detEvento"), kNsNFe, "descEvento"));
    d.protocolo = Em(ret, "nProt");
    d.dhRecbto = Em(ret, "dhRegEvento");
    d.situacao = Numero(Em(ret, "cStat"));
  } else if (dfexml::EElemento(raiz, kNsNFe, "resEvento")) {
    // A resEvento sets no situacao, so it stays 0.
    d.tipo = TipoDocumento::ResumoEvento;
    d.chave = Em(raiz, "chNFe");
    d.emitente = CnpjOuCpf(raiz);
    d.tpEvento = Em(raiz, "tpEvento");
    d.nSeqEvento = Sequencia(Em(raiz, "nSeqEvento"));
    d.xEvento = Em(raiz, "xEvento");
    d.protocolo = Em(raiz, "nProt");
    d.dhRecbto = Em(raiz, "dhRecbto");
  } else {
    // An unknown root returns at once, with no field set to validate.
    return d;
  }
  // The key and the event's numbers make the file's name: nothing else may.
  const bool evento = d.tipo == TipoDocumento::Evento || d.tipo == TipoDocumento::ResumoEvento;
  // Any failure here yields a fresh, empty Desconhecido, so no field filled before the check leaks
  // out with it.
  if (!EChaveAcesso(d.chave) || (evento && (!Digitos(d.tpEvento, 6, 6) || d.nSeqEvento.empty()))) {
    DescricaoDocumento desconhecido;
    return desconhecido;
  }
  return d;
}

// invalido changes only an original's name. For example, key K with event 110111 and sequence "01"
// gives "K-evento-110111-01.xml".
std::string NomeDoDocumento(const DescricaoDocumento& d, const std::string& nsu, bool invalido) {
  switch (d.tipo) {
    case TipoDocumento::Original:
      return d.chave + (invalido ? "-nfe-invalida.xml" : "-nfe.xml");
    case TipoDocumento::Resumo:
      return d.chave + "-resumo.xml";
    case TipoDocumento::Evento:
      return d.chave + "-evento-" + d.tpEvento + "-" + d.nSeqEvento + ".xml";
    case TipoDocumento::ResumoEvento:
      return d.chave + "-resumo-evento-" + d.tpEvento + "-" + d.nSeqEvento + ".xml";
    case TipoDocumento::Desconhecido:
      break;
  }
  // The NSU is used only if it has 1 to 15 digits, so no other character reaches the name. An
  // empty NSU gives "nsu-sem-numero-desconhecido.xml".
  return "nsu-" + (Digitos(nsu, 1, 15) ? nsu : std::string("sem-numero")) + "-desconhecido.xml";
}

std::optional<NomeReconhecido> ReconhecerNome(std::string_view nome) {
  // The regex is built once, on first call. The key pattern is 6 digits, 12 digits or capitals,
  // then 26 digits, for 44 characters in all. Only the key branch has capture group 1, so the nsu
  // branch leaves it unmatched.
  static const std::regex kNome(
      "[0-9]{6}[0-9A-Z]{12}[0-9]{26}-(nfe|nfe-invalida|resumo|evento-[0-9]{6}-[0-9]{2}|resumo-evento-[0-9]{6}-[0-9]{2})"
      "\\.xml|nsu-([0-9]{1,15}|sem-numero)-desconhecido\\.xml");
  std::match_results<std::string_view::const_iterator> m;
  // regex_match must cover the whole name, so a name with a directory, a suffix or lowercase
  // letters in the key gives nullopt.
  if (!std::regex_match(nome.begin(), nome.end(), m, kNome)) return std::nullopt;
  const std::string tipo = m[1].str();
  // An unmatched group 1 has empty text, which means the nsu branch matched.
  if (tipo.empty()) return NomeReconhecido{TipoDocumento::Desconhecido};
  if (tipo == "nfe") return NomeReconhecido{TipoDocumento::Original};
  if (tipo == "nfe-invalida") return NomeReconhecido{TipoDocumento::Original, true};
  if (tipo == "resumo") return NomeReconhecido{TipoDocumento::Resumo};
  // "resumo-evento-…" fails both the exact "resumo" test and this prefix test, so it reaches the
  // last return.
  if (tipo.rfind("evento", 0) == 0) return NomeReconhecido{TipoDocumento::Evento};
  return NomeReconhecido{TipoDocumento::ResumoEvento};
}
