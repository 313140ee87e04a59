/*
 * Wraps libxml2 and xmlsec for the program's XML: it parses replies with any DOCTYPE refused,
 * finds elements by namespace URI and local name, canonicalises a subtree with C14N 1.0, validates
 * an element against an XSD file, and converts base64. LerXml yields a Documento that owns the
 * tree; Raiz, Buscar, Filho and the other helpers return raw No pointers into it, valid only while
 * that Documento lives. ElementoDaResposta and CStat, built on these, throw ErroDFe(Comunicacao)
 * when a reply lacks what is expected, adding the SOAP fault's reason where there is one.
 * IniciarXmlSec initialises libxml2 and xmlsec at most once per process.
 */
#include "dfe/Xml.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "dfe/Desfecho.h"
#include "util/Win1252.h"

namespace dfexml {

namespace {

// libxml2 strings are unsigned char; this only reinterprets a C string for its calls.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A DOCTYPE stops the parse at once: nothing of the DTD is read or loaded.
void RecusarDtd(void* contexto, const xmlChar*, const xmlChar*, const xmlChar*) {
  // ctxt->_private points at LerXml's temDtd, set before parsing begins.
  auto* ctxt = static_cast<xmlParserCtxtPtr>(contexto);
  *static_cast<bool*>(ctxt->_private) = true;
  // Stopping the parser makes xmlCtxtReadMemory return early; LerXml then rejects the document
  // through temDtd, whatever partial tree was built.
  xmlStopParser(ctxt);
}

void Acumular(void* destino, xmlErrorPtr erro) {
  // Structured error callback for schema parsing and validation; destino is the std::string that
  // the caller registered.
  auto& texto = *static_cast<std::string*>(destino);
  if (!erro || !erro->message) return;
  std::string linha = erro->message;
  while (!linha.empty() && (linha.back() == '\n' || linha.back() == ' ')) linha.pop_back();
  // Messages are joined with "; ", each prefixed by its line when known, e.g. "linha 3: A; linha
  // 7: B".
  if (!texto.empty()) texto += "; ";
  if (erro->line > 0) texto += "linha " + std::to_string(erro->line) + ": ";
  texto += linha;
}

// Discards every xmlsec error report so nothing reaches the standard error; failures are still
// seen through return values.
void Silenciar(const char*, int, const char*, const char*, const char*, int, const char*) {}

// Depth-first in document order over no and its following siblings: returns the first element that
// aceita accepts, checking an element before its descendants. Non-element nodes are skipped along
// with anything beneath them, and the recursion depth follows element nesting.
template <typename F>
No* Percorrer(No* no, F&& aceita) {
  for (; no; no = no->next) {
    if (no->type != XML_ELEMENT_NODE) continue;
    if (aceita(no)) return no;
    if (No* achado = Percorrer(no->children, aceita)) return achado;
  }
  return nullptr;
}

}  // namespace

// Frees the whole tree, so every No taken from a Documento dangles after this.
void LiberarDocumento::operator()(_xmlDoc* d) const { xmlFreeDoc(d); }

Documento LerXml(std::string_view texto) {
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  // xmlCtxtReadMemory takes an int length, so larger texts are refused before the cast.
  if (!ctxt || texto.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  bool temDtd = false;
  ctxt->_private = &temDtd;
  // Replacing the SAX internalSubset handler catches a DOCTYPE before any of its declarations are
  // processed.
  ctxt->sax->internalSubset = RecusarDtd;
  Documento doc(xmlCtxtReadMemory(ctxt.get(), texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // Each of these yields nullptr: a DOCTYPE, a text that is not well formed even if libxml2 built
  // a tree, or no root element. NOERROR and NOWARNING keep libxml2 from printing, and NONET
  // forbids network loads.
  if (temDtd || !ctxt->wellFormed || !doc || !xmlDocGetRootElement(doc.get())) return nullptr;
  return doc;
}

No* Raiz(const Documento& doc) { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }

bool EElemento(No* no, const char* ns, const char* nome) {
  // With ns null, the element must have no namespace; otherwise its namespace URI must equal ns,
  // whatever prefix the document uses.
  return no && no->type == XML_ELEMENT_NODE && xmlStrEqual(no->name, X(nome)) &&
         (ns ? (no->ns && xmlStrEqual(no->ns->href, X(ns))) : !no->ns);
}

No* Buscar(No* de, const char* ns, const char* nome) {
  // Searches de itself and its descendants, never de's siblings, which Percorrer alone would also
  // visit.
  if (!de) return nullptr;
  if (EElemento(de, ns, nome)) return de;
  return Percorrer(de->children, [&](No* n) { return EElemento(n, ns, nome); });
}

No* Filho(No* pai, const char* ns, const char* nome) {
  if (!pai) return nullptr;
  // Direct children only; returns the first match in document order.
  for (No* n = pai->children; n; n = n->next)
    if (EElemento(n, ns, nome)) return n;
  return nullptr;
}

std::vector<No*> Filhos(No* pai, const char* ns, const char* nome) {
  std::vector<No*> filhos;
  // All matching direct children in document order; a null pai gives an empty vector.
  for (No* n = pai ? pai->children : nullptr; n; n = n->next)
    if (EElemento(n, ns, nome)) filhos.push_back(n);
  return filhos;
}

std::size_t Contar(No* de, const char* nome) {
  std::size_t n = 0;
  if (!de) return 0;
  // Counts by local name alone, in any namespace, including de itself.
  if (de->type == XML_ELEMENT_NODE && xmlStrEqual(de->name, X(nome))) ++n;
  Percorrer(de->children, [&](No* e) {
    // The lambda never accepts, so Percorrer visits the whole subtree just to count.
    if (xmlStrEqual(e->name, X(nome))) ++n;
    return false;
  });
  return n;
}

std::string Nome(No* no) { return no ? reinterpret_cast<const char*>(no->name) : ""; }

std::string Texto(No* no) {
  if (!no) return {};
  // xmlNodeGetContent joins the text of all descendants, so for an element with children this is
  // their text run together.
  xmlChar* t = xmlNodeGetContent(no);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

std::optional<std::string> Atributo(No* no, const char* nome) {
  if (!no) return std::nullopt;
  // Only an attribute without a namespace is read; nullopt when it is absent, an empty string when
  // it is present but empty.
  xmlChar* v = xmlGetNoNsProp(no, X(nome));
  if (!v) return std::nullopt;
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

namespace {
// The canonicaliser asks, node by node, whether a node belongs to the subtree.
int NoSubarvore(void* raiz, xmlNodePtr no, xmlNodePtr pai) {
  // Walks from the node up through its ancestors and returns 1 when elemento is met, so the
  // element and everything under it are visible and nothing else is.
  const auto* alvo = static_cast<xmlNodePtr>(raiz);
  // Namespace and attribute nodes are judged by the element that holds them.
  for (xmlNodePtr n = (no && no->type != XML_NAMESPACE_DECL) ? no : pai; n; n = n->parent)
    if (n == alvo) return 1;
  return 0;
}
}  // namespace

std::string Canonizar(No* elemento) {
  if (!elemento) return {};
  std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> saida(xmlAllocOutputBuffer(nullptr),
                                                                          xmlOutputBufferClose);
  // Inclusive C14N 1.0 with no inclusive-prefix list and comments left out; namespace declarations
  // in scope from ancestors appear on the top element.
  if (!saida || xmlC14NExecute(elemento->doc, NoSubarvore, elemento, XML_C14N_1_0, nullptr, 0, saida.get()) < 0)
    throw ErroDFe(Desfecho::DocumentoInvalido, std::string("A forma canônica (C14N) de <"_cp) + Nome(elemento) +
                                                   std::string("> não pôde ser calculada."_cp));
  // Copies the buffer's bytes before the unique_ptr closes it.
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(saida.get())),
                     xmlOutputBufferGetSize(saida.get()));
}

std::optional<std::string> CanonizarElemento(std::string_view xml, const char* nome) {
  Documento doc = LerXml(xml);
  // Takes the first element in document order with that local name, in any namespace; a text that
  // is not XML gives a null root and so nullopt.
  No* alvo = Percorrer(Raiz(doc), [&](No* n) { return xmlStrEqual(n->name, X(nome)) != 0; });
  if (!alvo) return std::nullopt;
  // doc is still alive here; the canonical text is copied out before doc is freed.
  return Canonizar(alvo);
}

// Returns an empty string when the element is valid; otherwise libxml2's messages or a short
// reason.
std::string ErrosDeEsquema(std::string_view xml, const char* elemento, const std::string& arquivoXsd) {
  std::string erros;
  Documento doc = LerXml(xml);
  No* alvo = Percorrer(Raiz(doc), [&](No* n) { return xmlStrEqual(n->name, X(elemento)) != 0; });
  // Only the first element with that name is validated.
  if (!alvo) return std::string("sem o elemento ") + elemento;

  std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> pctxt(
      xmlSchemaNewParserCtxt(arquivoXsd.c_str()), xmlSchemaFreeParserCtxt);
  // The schema file is parsed anew on each call.
  if (!pctxt) return std::string("esquema ilegível: "_cp) + arquivoXsd;
  xmlSchemaSetParserStructuredErrors(pctxt.get(), Acumular, &erros);
  std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> esquema(xmlSchemaParse(pctxt.get()), xmlSchemaFree);
  if (!esquema) return std::string("esquema ilegível: "_cp) + arquivoXsd + ": " + erros;

  std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> vctxt(xmlSchemaNewValidCtxt(esquema.get()),
                                                                               xmlSchemaFreeValidCtxt);
  xmlSchemaSetValidStructuredErrors(vctxt.get(), Acumular, &erros);
  // 0 means valid; a positive value is a validity error code and a negative one an internal
  // failure.
  const int r = xmlSchemaValidateOneElement(vctxt.get(), alvo);
  // Guarantees a non-empty result for any nonzero r, e.g. "inválido (-1)" when nothing was
  // reported.
  if (r != 0 && erros.empty()) erros = std::string("inválido ("_cp) + std::to_string(r) + ")";
  return erros;
}

namespace {
constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 for bytes outside the alphabet; e.g. 'A' gives 0 and
// '/' gives 63.
constexpr std::array<signed char, 256> kValores = [] {
  std::array<signed char, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<signed char>(i);
  return v;
}();
}  // namespace

std::optional<std::string> DecodificarBase64(std::string_view texto) {
  std::string saida;
  // Every four characters give at most three bytes.
  saida.reserve(texto.size() / 4 * 3);
  unsigned acumulado = 0;
  int bits = 0, quantos = 0, preenchimento = 0;
  for (const char c : texto) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Padding counts toward the groups of four but adds no bits.
    if (c == '=') {
      ++preenchimento;
      ++quantos;
      continue;
    }
    const int v = kValores[static_cast<unsigned char>(c)];
    if (v < 0 || preenchimento) return std::nullopt;  // foreign character, or data after the padding
    // Only the low bits are read; older bits shift out, and unsigned overflow simply drops them.
    acumulado = (acumulado << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++quantos;
    // A byte is emitted as soon as eight bits are waiting: "TWE=" gives 'M' after W and 'a' after
    // E, leaving two zero bits that the padding check accepts.
    if (bits >= 8) {
      bits -= 8;
      saida.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  // Whole groups of four; the padding fills only the last one, by one or two.
  if (quantos % 4 != 0 || preenchimento > 2) return std::nullopt;
  // With padding, the bits left after the last byte must be zero, so "TWF=", whose remainder is
  // 01, is refused.
  if (preenchimento && (acumulado & ((1u << bits) - 1)) != 0) return std::nullopt;
  return saida;
}

std::string CodificarBase64(std::string_view bytes) {
  std::string s;
  // Four characters per three bytes, rounded up: 5 bytes reserve 8.
  s.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int d = 18; d >= 0; d -= 6) s.push_back(kAlfabeto[(v >> d) & 63]);
  }
  if (const std::size_t resto = bytes.size() - i) {
    // The last one or two bytes are placed at the top of a 24-bit value, with missing bytes as
    // zero; e.g. "Ma" gives 0x4D6100 and then "TWE=".
    const unsigned v = (b(i) << 16) | (resto == 2 ? b(i + 1) << 8 : 0);
    s.push_back(kAlfabeto[(v >> 18) & 63]);
    s.push_back(kAlfabeto[(v >> 12) & 63]);
    s.push_back(resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=');
    s.push_back('=');
  }
  return s;
}

namespace {
// The reason of a SOAP fault (1.2 Reason/Text or 1.1 faultstring), if the reply is one.
}  // namespace

std::string MotivoDaFalha(No* raiz) {
  for (const char* ns : {"http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/"}) {
    // SOAP 1.2 is tried first, then 1.1; a reply with neither Fault gives an empty string.
    No* falha = Buscar(raiz, ns, "Fault");
    if (!falha) continue;
    if (No* texto = Buscar(falha, ns, "Text")) return Texto(texto);
    // SOAP 1.1 faults carry faultstring without a namespace; when neither child is found, the
    // whole Fault's text is used.
    if (No* texto = Buscar(falha, nullptr, "faultstring")) return Texto(texto);
    return Texto(falha);
  }
  return {};
}

No* ElementoDaResposta(const Documento& doc, const char* nome) {
  // nome is looked for in the NF-e namespace anywhere in the reply, the envelope included; only
  // when it is missing does the fault reason matter.
  if (!doc) throw ErroDFe(Desfecho::Comunicacao, std::string("A resposta do serviço não é XML."_cp));
  if (No* elemento = Buscar(Raiz(doc), kNsNFe, nome)) return elemento;
  const std::string falha = MotivoDaFalha(Raiz(doc));
  throw ErroDFe(Desfecho::Comunicacao,
                std::string("A resposta do serviço não traz "_cp) + nome +
                    (falha.empty() ? std::string(".") : " (falha SOAP: " + ParaMensagem(falha) + ")."));
}

int CStat(No* pai) {
  const std::string texto = Texto(Filho(pai, kNsNFe, "cStat"));
  int cStat = 0;
  // from_chars must consume the whole text: "100" gives 100, while " 100", "100a", an empty or
  // missing cStat, or a value outside int all throw.
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), cStat);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size())
    throw ErroDFe(Desfecho::Comunicacao, std::string("A resposta do serviço traz um cStat inválido: \""_cp) +
                                             ParaMensagem(texto) + "\" (em " + Nome(pai) + ").");
  return cStat;
}

int TpAmb(No* pai) {
  const std::string texto = Texto(Filho(pai, kNsNFe, "tpAmb"));
  // Anything but "1" or "2", a missing tpAmb included, gives 0.
  return texto == "1" ? 1 : texto == "2" ? 2 : 0;
}

std::string ParaMensagem(std::string_view utf8) {
  // At most the first 300 bytes of the UTF-8 text are converted; control characters then become
  // spaces so the message stays on one line.
  std::string s = win1252::DeUtf8(utf8.substr(0, 300));
  std::replace_if(
      s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return s;
}

bool SoDigitos(std::string_view texto, std::size_t quantos) {
  // Requires the exact length and ASCII digits only; an empty text passes only when quantos is 0.
  return texto.size() == quantos &&
         std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool DocumentoBemFormado(std::string_view documento, bool cpf) {
  if (cpf) return SoDigitos(documento, 11);
  // A CNPJ is 14 characters: the first 12 are digits or uppercase ASCII letters, the last 2 are
  // digits. Only the form is checked, not the check digits.
  if (documento.size() != 14 || !SoDigitos(documento.substr(12), 2)) return false;
  return std::all_of(documento.begin(), documento.begin() + 12,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

namespace {
bool IniciarUmaVez() {
  xmlInitParser();
  // Order matters: libxml2 first, then xmlsec, its version check and its crypto layer. If any step
  // throws, the static in IniciarXmlSec stays uninitialised, so the next call tries again.
  if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
    throw ErroDFe(Desfecho::DocumentoInvalido,
                  std::string("A biblioteca de assinaturas (xmlsec1) não pôde ser iniciada."_cp));
  // Installed only after a successful start.
  xmlSecErrorsSetCallback(Silenciar);
  return true;
}
}  // namespace

// A plain function rather than a lambda here: clang 14 crashes on the literal inside one.
void IniciarXmlSec() {
  // The function-local static runs IniciarUmaVez once, even with concurrent callers; later calls
  // return at once.
  static const bool pronto = IniciarUmaVez();
  (void)pronto;
}

}  // namespace dfexml
