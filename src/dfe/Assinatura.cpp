/*
 * Checks that a received NF-e text is its issuer's authorised original. ConferirAssinatura only
 * verifies the XML signature over infNFe. ConferirOriginal also does the following: it requires an
 * nfeProc holding just the signed NFe and its protocol; it ties the protocol's digVal to the
 * signed digest and its key to the requested one; it matches the certificate holder to the issuer
 * the key names; it proves the certificate chain through Cadeia at the protocol's reception time;
 * and last, it requires an authorising cStat. Every failure throws ErroDFe with a Desfecho and a
 * Windows-1252 message, and success returns nothing.
 */
#include "dfe/Assinatura.h"

#include <libxml/tree.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "dfe/CadeiaIcpBrasil.h"
#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/PosseOpenSSL.h"
#include "dfe/Xml.h"
#include "util/ArquivoDuravel.h"
#include "util/Win1252.h"

namespace {

using dfexml::kNsDSig;
using dfexml::kNsNFe;

// Every structural or signature failure of the document ends here as DocumentoInvalido.
[[noreturn]] void Recusar(const std::string& motivo) { throw ErroDFe(Desfecho::DocumentoInvalido, motivo); }

// Values from the document, for a message: Windows-1252, short.
std::string Citar(const std::string& utf8) { return win1252::DeUtf8(utf8.substr(0, 80)); }

// Only what an NF-e signature uses: no XPath, no XSLT, no other document.
void RestringirAlgoritmos(xmlSecDSigCtx& ctx) {
  // Reference URIs may only point inside the same document, so nothing outside the received text
  // is read.
  ctx.enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  // Signature transforms are limited to the inclusive and exclusive canonicalisations and RSA with
  // SHA-1 or SHA-256. Reference transforms are limited to enveloped, the two canonicalisations and
  // the two digests; any other algorithm makes verification fail.
  for (xmlSecTransformId t :
       {xmlSecTransformInclC14NId, xmlSecTransformExclC14NId, xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id})
    xmlSecDSigCtxEnableSignatureTransform(&ctx, t);
  for (xmlSecTransformId t : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId, xmlSecTransformExclC14NId,
                              xmlSecTransformSha1Id, xmlSecTransformSha256Id})
    xmlSecDSigCtxEnableReferenceTransform(&ctx, t);
}

// What the signature check establishes: the signer's certificate and the digest it signed.
struct Assinado {
  // DER bytes of the certificate whose public key verified the signature.
  std::string certificadoDer;
  std::string resumo;                           // DigestValue, decoded
  std::vector<std::string> outrosCertificados;  // further X509Certificate of the signature (chain helpers)
};

// Returns only when the signature verifies. Every other path goes through Recusar, so the function
// never falls off its end.
Assinado Verificar(const dfexml::Documento& doc, const std::string& chave) {
  dfexml::No* raiz = dfexml::Raiz(doc);

  dfexml::No* nfe = nullptr;
  if (dfexml::EElemento(raiz, kNsNFe, "NFe")) {
    nfe = raiz;
  } else if (dfexml::EElemento(raiz, kNsNFe, "nfeProc")) {
    const auto filhos = dfexml::Filhos(raiz, kNsNFe, "NFe");
    // An nfeProc with zero or several NFe children leaves nfe null and is refused.
    if (filhos.size() == 1) nfe = filhos[0];
  }
  if (!nfe)
    Recusar(std::string("O documento recebido não é uma NF-e (elemento raiz <"_cp) + Citar(dfexml::Nome(raiz)) + ">).");

  // Exactly one infNFe in the whole document: the one signed is the one read.
  const std::size_t quantos = dfexml::Contar(raiz, "infNFe");
  dfexml::No* inf = dfexml::Filho(nfe, kNsNFe, "infNFe");
  // quantos counts infNFe under the whole root. A second infNFe placed anywhere else is therefore
  // refused, even when NFe holds the right one.
  if (quantos != 1 || !inf)
    Recusar("O documento recebido tem " + std::to_string(quantos) +
            std::string(" elementos infNFe; uma NF-e tem exatamente um, dentro de NFe."_cp));
  const std::string id = dfexml::Atributo(inf, "Id").value_or("");
  // The Id must be exactly "NFe" followed by the requested key, so a valid document for another
  // key is refused.
  if (id != "NFe" + chave)
    Recusar(std::string("A chave do documento recebido (Id \""_cp) + Citar(id) + "\") difere da pedida (" + chave +
            ").");
  if (dfexml::EElemento(raiz, kNsNFe, "nfeProc")) {
    // A protocol without chNFe passes this check; ConferirOriginal later requires chNFe to equal
    // the key.
    dfexml::No* chProt = dfexml::Buscar(dfexml::Filho(raiz, kNsNFe, "protNFe"), kNsNFe, "chNFe");
    if (chProt && dfexml::Texto(chProt) != chave)
      Recusar(std::string("O protocolo do documento recebido é de outra chave ("_cp) + Citar(dfexml::Texto(chProt)) +
              ").");
  }

  const auto assinaturas = dfexml::Filhos(nfe, kNsDSig, "Signature");
  if (assinaturas.empty()) Recusar(std::string("O documento recebido não traz a assinatura do emitente."_cp));
  if (assinaturas.size() > 1)
    Recusar(std::string("O documento recebido traz "_cp) + std::to_string(assinaturas.size()) +
            std::string(" assinaturas em NFe; só uma é possível."_cp));
  dfexml::No* assinatura = assinaturas[0];
  const auto referencias = dfexml::Filhos(dfexml::Filho(assinatura, kNsDSig, "SignedInfo"), kNsDSig, "Reference");
  // There must be exactly one Reference, and its URI must name this infNFe's Id. That leaves the
  // signature no other element to cover.
  if (referencias.size() != 1)
    Recusar(std::string("A assinatura do documento recebido tem "_cp) + std::to_string(referencias.size()) +
            std::string(" referências; deve ter uma, a infNFe."_cp));
  const std::string uri = dfexml::Atributo(referencias[0], "URI").value_or("");
  if (uri != "#" + id)
    Recusar(std::string("A assinatura do documento recebido não se refere à infNFe (Reference URI=\""_cp) + Citar(uri) +
            "\").");

  const std::optional<std::string> der = dfexml::DecodificarBase64(
      dfexml::Texto(dfexml::Buscar(dfexml::Filho(assinatura, kNsDSig, "KeyInfo"), kNsDSig, "X509Certificate")));
  // Base64 that does not decode, or decodes to nothing, is refused before xmlsec sees it.
  if (!der || der->empty())
    Recusar(std::string("A assinatura do documento recebido não traz o certificado do emitente (X509Certificate)."_cp));

  dfexml::IniciarXmlSec();
  // Only the public key is loaded from the certificate. Whether the certificate is trusted is left
  // to Cadeia in ConferirOriginal.
  xmlSecKeyPtr chavePublica = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der->data()),
                                                           static_cast<xmlSecSize>(der->size()),
                                                           xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
  if (!chavePublica) Recusar(std::string("O certificado do emitente no documento recebido é ilegível."_cp));

  // Only this infNFe answers to its Id: another element copying the Id is never the one digested.
  xmlAttrPtr atributoId = xmlHasProp(inf, reinterpret_cast<const xmlChar*>("Id"));
  // Registering an Id that is already registered fails, which is how a repeated Id is caught. The
  // key is freed by hand here because no context owns it yet.
  if (!xmlAddID(nullptr, doc.get(), reinterpret_cast<const xmlChar*>(id.c_str()), atributoId)) {
    xmlSecKeyDestroy(chavePublica);
    Recusar(std::string("O Id da infNFe do documento recebido está repetido."_cp));
  }

  std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)> ctx(xmlSecDSigCtxCreate(nullptr),
                                                                      xmlSecDSigCtxDestroy);
  if (!ctx) {
    xmlSecKeyDestroy(chavePublica);
    throw std::bad_alloc();
  }
  ctx->signKey = chavePublica;  // owned by the context from here on
  RestringirAlgoritmos(*ctx);

  // A negative return means processing could not run, for example because of a disallowed
  // transform or a bad structure. A mismatch returns normally, with a status other than succeeded.
  if (xmlSecDSigCtxVerify(ctx.get(), assinatura) < 0)
    Recusar(
        std::string("A assinatura do documento recebido não pôde ser conferida: algoritmo, transformação ou "
                    "estrutura não aceitos."_cp));
  if (ctx->status == xmlSecDSigStatusSucceeded) {
    Assinado assinado;
    assinado.certificadoDer = *der;
    assinado.resumo =
        dfexml::DecodificarBase64(dfexml::Texto(dfexml::Buscar(referencias[0], kNsDSig, "DigestValue"))).value_or("");
    const auto x509 = dfexml::Filhos(dfexml::Buscar(dfexml::Filho(assinatura, kNsDSig, "KeyInfo"), kNsDSig, "X509Data"),
                                     kNsDSig, "X509Certificate");
    // Index 0 is skipped as the signer's own certificate. The rest are kept as candidate
    // intermediates, and those that do not decode are dropped.
    for (std::size_t i = 1; i < x509.size(); ++i)
      if (auto outro = dfexml::DecodificarBase64(dfexml::Texto(x509[i]))) assinado.outrosCertificados.push_back(*outro);
    return assinado;
  }

  // On a mismatch, the status of the single reference shows what broke: either the digest over
  // infNFe, or the signature value over SignedInfo.
  auto* referencia = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
  if (!referencia || referencia->status != xmlSecDSigStatusSucceeded)
    Recusar(
        std::string("O resumo (DigestValue) da assinatura não confere: a infNFe do documento recebido foi "
                    "alterada depois de assinada."_cp));
  Recusar(
      std::string("O valor da assinatura (SignatureValue) do documento recebido não confere com o certificado do "
                  "emitente."_cp));
}

}  // namespace

// Checks the signature only, with no chain, protocol or issuer check. The Assinado result is
// discarded.
void ConferirAssinatura(const std::string& xml, const std::string& chave) {
  const dfexml::Documento doc = dfexml::LerXml(xml);
  if (!doc) Recusar(std::string("O documento recebido não é XML bem formado."_cp));
  Verificar(doc, chave);
}

namespace {

using posse::Liberar;
using posse::X509Ptr;
using Loja = std::unique_ptr<X509_STORE, Liberar<X509_STORE_free>>;
using ContextoLoja = std::unique_ptr<X509_STORE_CTX, Liberar<X509_STORE_CTX_free>>;
using posse::Pilha;
using Acessos = std::unique_ptr<AUTHORITY_INFO_ACCESS, Liberar<AUTHORITY_INFO_ACCESS_free>>;

// No certificate of ours and none fetched can be bigger than this.
constexpr std::size_t kCertificadoMaximo = 64 * 1024;
// An AC missing, then the one above it: the chains are three or four deep.
constexpr int kBuscasMaximas = 3;

// A chain this program cannot complete, as opposed to a chain that is proved wrong.
[[noreturn]] void Desconhecida(const std::string& motivo) { throw ErroDFe(Desfecho::CadeiaDesconhecida, motivo); }
// The chain or the signer's identity failed a check.
[[noreturn]] void NaoConfiavel(const std::string& motivo) { throw ErroDFe(Desfecho::AssinanteNaoConfiavel, motivo); }

// Null and empty texts count as blank.
bool Branco(const xmlChar* texto) {
  for (; texto && *texto; ++texto)
    if (!std::isspace(*texto)) return false;
  return true;
}

// The children of `pai` are exactly the named elements (each at most once,
// those marked obrigatorio once), blanks between them allowed; nothing else.
struct Permitido {
  const char* ns;
  const char* nome;
  bool obrigatorio;
};
void SoEstes(dfexml::No* pai, std::initializer_list<Permitido> permitidos) {
  // vistos[i] counts how often the i-th allowed element was seen, so duplicates and missing ones
  // can both be reported.
  std::vector<int> vistos(permitidos.size(), 0);
  const std::string dono = dfexml::Nome(pai);
  for (xmlNodePtr no = pai->children; no; no = no->next) {
    // Whitespace text between elements is ignored. Any other text, a comment or a processing
    // instruction matches no entry and is refused.
    if (no->type == XML_TEXT_NODE && Branco(no->content)) continue;
    // i ends equal to the number of allowed entries when nothing matched.
    std::size_t i = 0;
    for (const Permitido& p : permitidos) {
      if (no->type == XML_ELEMENT_NODE && dfexml::EElemento(no, p.ns, p.nome)) break;
      ++i;
    }
    if (i == permitidos.size())
      Recusar(
          std::string("O documento recebido traz "_cp) +
          (no->type == XML_ELEMENT_NODE ? "o elemento <" + Citar(dfexml::Nome(no)) + ">" : std::string("conteúdo"_cp)) +
          " em " + dono +
          std::string(", fora do que o serviço envia; só a NF-e assinada e o protocolo são aceitos."_cp));
    if (++vistos[i] > 1)
      Recusar(std::string("O documento recebido traz mais de um "_cp) + (permitidos.begin() + i)->nome + " em " + dono +
              ".");
  }
  // After the scan, every mandatory element must have been seen exactly once.
  std::size_t i = 0;
  for (const Permitido& p : permitidos) {
    if (p.obrigatorio && vistos[i] == 0)
      Recusar(std::string("O documento recebido não traz "_cp) + p.nome + " em " + dono + ".");
    ++i;
  }
}

// "2018-01-19T11:40:01-02:00"; without an offset (layout 2.00) Brasília's -03:00.
std::optional<std::time_t> Instante(const std::string& texto) {
  // Traced: "2018-01-19T11:40:01-02:00" leaves the rest "-02:00", an offset of -7200. timegm reads
  // 11:40:01 as UTC, and subtracting -7200 gives 13:40:01 UTC.
  int ano, mes, dia, hora, minuto, segundo, lidos = 0;
  // %n records how many characters were used. Requiring exactly 19 rejects shorter fields such as
  // "2018-1-19", which would still fill all six values.
  if (std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &ano, &mes, &dia, &hora, &minuto, &segundo, &lidos) !=
          6 ||
      lidos != 19)
    return std::nullopt;
  const std::string resto = texto.substr(19);
  int deslocamento = -3 * 3600;
  if (resto == "Z") {
    deslocamento = 0;
  } else if (!resto.empty()) {
    int h = 0, m = 0, n = 0;
    // The offset must be exactly a sign, two digits, a colon and two digits, six characters in
    // all.
    if ((resto[0] != '+' && resto[0] != '-') || std::sscanf(resto.c_str() + 1, "%2d:%2d%n", &h, &m, &n) != 2 ||
        n != 5 || resto.size() != 6)
      return std::nullopt;
    deslocamento = (resto[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  }
  // Only the ranges are checked; seconds may be 60 to allow a leap second.
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || hora > 23 || minuto > 59 || segundo > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  tm.tm_sec = segundo;
  return timegm(&tm) - deslocamento;
}

// For example, 13:40 UTC on 19 January 2018 prints as "19/01/2018 13:40 UTC". Those 20 characters
// fit the 24-byte buffer.
std::string Data(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[24];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M UTC", &tm);
  return texto;
}

// The subject's (or the issuer's) common name in UTF-8, empty when none.
std::string NomeComumUtf8(X509* cert, bool emissor = false) {
  // Takes the first common-name entry when there are several.
  X509_NAME* nome = emissor ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
  const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i < 0) return "";
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer, which is freed after the copy.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
  if (n < 0) return "";
  std::string texto(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return texto;
}

// The same for a message (Windows-1252, one line).
std::string NomeComum(X509* cert, bool emissor = false) {
  const std::string nome = NomeComumUtf8(cert, emissor);
  // "?" stands in the message when the certificate has no usable common name.
  return nome.empty() ? std::string("?") : dfexml::ParaMensagem(nome);
}

// Null when the bytes are not one DER certificate.
X509Ptr DeDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Every certificate of a PEM text.
std::vector<X509Ptr> DePem(std::string_view pem) {
  std::vector<X509Ptr> certificados;
  std::unique_ptr<BIO, Liberar<BIO_free>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Reads certificates until the first one that fails to parse. Text after a bad block is not
  // read.
  while (bio)
    if (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
      certificados.emplace_back(x);
    else
      break;
  ERR_clear_error();  // the end of the text reads as an error
  return certificados;
}

// A file that cannot be read gives an empty text, from which DePem gets no certificates.
std::string LerArquivo(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << f.rdbuf();
  return conteudo.str();
}

// Lowercase hex SHA-256 of the certificate's DER, used as the cache file name so the same AC is
// stored only once.
std::string Sha256(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

// The caIssuers addresses (http only) of a certificate's Authority Information Access.
std::vector<std::string> EnderecosDoEmissor(X509* cert) {
  std::vector<std::string> enderecos;
  Acessos aia(static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr)));
  for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
    const ACCESS_DESCRIPTION* a = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
    // Only caIssuers entries given as URIs are used; OCSP entries and other name forms are
    // skipped.
    if (OBJ_obj2nid(a->method) != NID_ad_ca_issuers || a->location->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = a->location->d.uniformResourceIdentifier;
    std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                    static_cast<std::size_t>(ASN1_STRING_length(uri)));
    // Any scheme other than plain http is dropped, https included.
    if (url.rfind("http://", 0) == 0) enderecos.push_back(url);
  }
  return enderecos;
}

// Builds and checks the signer's chain at `quando`.
class Cadeia {
 public:
  // The store holds the trust anchors: the ICP-Brasil roots and, if given, the extra CA file.
  // Everything else goes to auxiliares_, which is only a pool of untrusted intermediates a chain
  // may pass through. That covers the signature's certificates, the shipped ACs, the cache and
  // fetched ACs.
  Cadeia(const ConfiancaDoEmitente& confianca, std::time_t quando) : confianca_(confianca), quando_(quando) {
    loja_.reset(X509_STORE_new());
    auxiliares_.reset(sk_X509_new_null());
    if (!loja_ || !auxiliares_) throw std::bad_alloc();
    for (const CertificadoEmbutido& raiz : RaizesIcpBrasil())
      for (auto& x : DePem(raiz.pem)) X509_STORE_add_cert(loja_.get(), x.get());
    if (!confianca.caExtra.empty())
      for (auto& raiz : DePem(LerArquivo(confianca.caExtra))) X509_STORE_add_cert(loja_.get(), raiz.get());
    // The shipped ACs are read only when a chain asks for them (see AcrescentarConhecidas).
    lidas_.assign(IntermediariasIcpBrasil().size(), false);
    // Cache errors never throw. A directory error stops the listing, and a file too large or of
    // unreadable size is skipped.
    std::error_code ec;
    if (!confianca.cache.empty())
      for (const auto& entrada : std::filesystem::directory_iterator(confianca.cache, ec))
        if (entrada.path().extension() == ".pem" && entrada.file_size(ec) <= kCertificadoMaximo)
          for (auto& ac : DePem(LerArquivo(entrada.path()))) Auxiliar(std::move(ac));
  }

  // The stack takes ownership only when the push succeeds; otherwise the smart pointer frees the
  // certificate.
  void Auxiliar(X509Ptr cert) {
    if (sk_X509_push(auxiliares_.get(), cert.get()) > 0) cert.release();
  }

  // The shipped ACs whose name is that of the issuer `onde` lacks, read now;
  // when none is, all the others (a name not written as the index has it).
  // False when nothing was left to read.
  bool AcrescentarConhecidas(X509* onde) {
    const std::string emissor = NomeComumUtf8(onde, true);
    const auto todas = IntermediariasIcpBrasil();
    bool acrescentou = false;
    // The first pass reads only the unread ACs whose common name equals the missing issuer's. The
    // second pass runs only if the first added nothing, and reads all the rest. lidas_ keeps each
    // shipped AC from being added twice.
    for (const bool todasAsOutras : {false, true}) {
      for (std::size_t i = 0; i < todas.size(); ++i) {
        if (lidas_[i] || (!todasAsOutras && todas[i].nomeComum != emissor)) continue;
        lidas_[i] = true;
        for (auto& ac : DePem(todas[i].pem)) {
          Auxiliar(std::move(ac));
          acrescentou = true;
        }
      }
      if (acrescentou) return true;
    }
    return false;
  }

  // Conferir, with the shipped ACs the chain asks for.
  std::pair<int, X509Ptr> ConferirComConhecidas(X509* cert) {
    // Each turn that goes on marks at least one more shipped AC as read, so the loop ends. It
    // stops at the first result that is not a missing issuer.
    for (;;) {
      auto resultado = Conferir(cert);
      const bool falta = resultado.first == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                         resultado.first == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
      if (!falta || !AcrescentarConhecidas(resultado.second.get())) return resultado;
    }
  }

  // X509_V_OK, or the error and the certificate the chain stopped at.
  std::pair<int, X509Ptr> Conferir(X509* cert) {
    ContextoLoja ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), loja_.get(), cert, auxiliares_.get()) != 1) throw std::bad_alloc();
    // The chain is judged at quando_, the authorisation time, so a signer that has expired since
    // then still passes.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), quando_);
    if (X509_verify_cert(ctx.get()) == 1) return {X509_V_OK, nullptr};
    // The certificate at which the check stopped, or the signer when there is none. Its reference
    // is raised because ctx is freed on return.
    X509* onde = X509_STORE_CTX_get_current_cert(ctx.get());
    if (!onde) onde = cert;
    X509_up_ref(onde);
    // Clears the error queue so the failure does not leak into later OpenSSL calls.
    ERR_clear_error();
    return {X509_STORE_CTX_get_error(ctx.get()), X509Ptr(onde)};
  }

  // The signer's chain checked; a missing AC fetched (at most a few) and cached when it helps.
  void Provar(X509* assinante) {
    std::vector<X509Ptr> buscados;
    std::string falhaDaBusca;
    std::set<std::string> tentados;
    // Each turn rechecks the whole chain. Only a missing issuer leads to a fetch; any other error
    // is refused at once through Recusar.
    for (int buscas = 0;; ++buscas) {
      auto [erro, onde] = ConferirComConhecidas(assinante);
      if (erro == X509_V_OK) {
        Guardar(buscados);
        return;
      }
      const bool falta =
          erro == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || erro == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
      if (!falta) Recusar(assinante, erro, onde.get());
      X509Ptr novo;
      // Fetching stops after kBuscasMaximas turns, or never starts when buscar is empty. An
      // address already tried is not fetched again.
      if (buscas < kBuscasMaximas && confianca_.buscar)
        for (const std::string& url : EnderecosDoEmissor(onde.get())) {
          if (!tentados.insert(url).second) continue;
          novo = Buscar(url, falhaDaBusca);
          if (novo) break;
        }
      // falhaDaBusca holds the last fetch failure, if any, and goes into the message.
      if (!novo)
        Desconhecida(std::string("A cadeia do certificado do assinante ("_cp) + NomeComum(assinante) +
                     std::string(") não é conhecida por este programa: falta a autoridade \""_cp) +
                     NomeComum(onde.get(), true) + "\"" + falhaDaBusca +
                     std::string(". Isto não prova falsificação, mas o documento não pode ser dado como o original; "
                                 "nada foi gravado."_cp));
      // One reference goes to buscados, to be cached only once the chain is proved; the other goes
      // to the helper stack.
      X509_up_ref(novo.get());
      buscados.emplace_back(novo.get());
      Auxiliar(std::move(novo));
    }
  }

 private:
  // A fetched AC, kept only when it is one and chains to a trusted root now.
  X509Ptr Buscar(const std::string& url, std::string& falha) {
    std::string dados;
    try {
      // Only ErroDFe from the fetcher becomes a reason to report; other exceptions propagate out
      // of Provar.
      dados = confianca_.buscar(url);
    } catch (const ErroDFe& e) {
      falha = std::string(" (a busca em "_cp) + dfexml::ParaMensagem(url) + " falhou: " + e.what() + ")";
      return nullptr;
    }
    // Tries DER first, then PEM, and both only within kCertificadoMaximo.
    X509Ptr cert = dados.size() <= kCertificadoMaximo ? DeDer(dados) : nullptr;
    if (!cert && dados.size() <= kCertificadoMaximo) {
      auto pem = DePem(dados);
      if (!pem.empty()) cert = std::move(pem.front());
    }
    ERR_clear_error();
    // A fetched certificate must be a CA and must already chain to a trusted root with the current
    // helpers. Otherwise it is not added.
    if (!cert || X509_check_ca(cert.get()) == 0 || ConferirComConhecidas(cert.get()).first != X509_V_OK) {
      falha = std::string(" (o certificado obtido em "_cp) + dfexml::ParaMensagem(url) +
              std::string(" não é uma autoridade de uma cadeia confiável)"_cp);
      return nullptr;
    }
    return cert;
  }

  // Fetched ACs kept for later runs: a failure only costs a fetch next time.
  void Guardar(const std::vector<X509Ptr>& buscados) {
    // Nothing is stored without a cache directory or when nothing was fetched.
    if (confianca_.cache.empty() || buscados.empty()) return;
    // Only the last directory level is created, with mode 0700. Any failure other than the
    // directory already existing skips caching.
    if (::mkdir(confianca_.cache.c_str(), 0700) != 0 && errno != EEXIST) return;
    for (const X509Ptr& cert : buscados) {
      std::unique_ptr<BIO, Liberar<BIO_free>> bio(BIO_new(BIO_s_mem()));
      if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) continue;
      char* dados = nullptr;
      const long n = BIO_get_mem_data(bio.get(), &dados);
      try {
        // Stored under the certificate's SHA-256 with mode 0600. A write error is ignored, since
        // the AC can be fetched again.
        GravarArquivoDuravel((confianca_.cache / (Sha256(cert.get()) + ".pem")).string(),
                             std::string_view(dados, static_cast<std::size_t>(n)), true, 0600);
      } catch (const std::system_error&) {
      }
    }
  }

  [[noreturn]] void Recusar(X509* assinante, int erro, X509* onde) {
    std::string motivo;
    switch (erro) {
      // Both self-signed cases mean the chain reached a top certificate that is not in the store.
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        motivo = std::string("a cadeia termina em \""_cp) + NomeComum(onde) +
                 std::string("\", que não é raiz da ICP-Brasil nem de SALVEXA_CA"_cp);
        break;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        motivo = "o certificado de \"" + NomeComum(onde) + std::string("\" já tinha vencido na autorização ("_cp) +
                 Data(quando_) + ")";
        break;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        motivo = "o certificado de \"" + NomeComum(onde) + std::string("\" ainda não valia na autorização ("_cp) +
                 Data(quando_) + ")";
        break;
      case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        motivo = "a assinatura do certificado de \"" + NomeComum(onde) +
                 std::string("\" não confere com a autoridade que o teria emitido"_cp);
        break;
      default:
        motivo = std::string("a cadeia não é válida ("_cp) + X509_verify_cert_error_string(erro) + ", em \"" +
                 NomeComum(onde) + "\")";
    }
    NaoConfiavel(std::string("O certificado do assinante ("_cp) + NomeComum(assinante) +
                 std::string(") não prova a ICP-Brasil: "_cp) + motivo +
                 std::string(". O documento não é tido como o original do emitente; nada foi gravado."_cp));
  }

  // This is a reference, so the ConfiancaDoEmitente must outlive the Cadeia.
  const ConfiancaDoEmitente& confianca_;
  std::time_t quando_;
  Loja loja_;
  Pilha auxiliares_;
  std::vector<bool> lidas_;  // which of the shipped ACs are among the helpers
};

// "11.222.333" or "CPF 123.456.789-09", for a message.
std::string Documento(const std::string& numero, bool cpf) { return (cpf ? "CPF " : "CNPJ ") + numero; }

}  // namespace

void ConferirOriginal(const std::string& xml, const std::string& chave, const ConfiancaDoEmitente& confianca) {
  const dfexml::Documento doc = dfexml::LerXml(xml);
  if (!doc) Recusar(std::string("O documento recebido não é XML bem formado."_cp));
  dfexml::No* raiz = dfexml::Raiz(doc);
  if (!dfexml::EElemento(raiz, kNsNFe, "nfeProc"))
    Recusar(std::string("O documento recebido não é uma NF-e processada (elemento raiz <"_cp) +
            Citar(dfexml::Nome(raiz)) + std::string(">, e não <nfeProc>)."_cp));
  // The root may hold only one NFe and one protNFe. The NFe may hold only infNFe, an optional
  // infNFeSupl and its signature; the protocol only infProt and an optional signature.
  SoEstes(raiz, {{kNsNFe, "NFe", true}, {kNsNFe, "protNFe", true}});
  dfexml::No* nfe = dfexml::Filho(raiz, kNsNFe, "NFe");
  dfexml::No* prot = dfexml::Filho(raiz, kNsNFe, "protNFe");
  SoEstes(nfe, {{kNsNFe, "infNFe", true}, {kNsNFe, "infNFeSupl", false}, {kNsDSig, "Signature", true}});
  SoEstes(prot, {{kNsNFe, "infProt", true}, {kNsDSig, "Signature", false}});
  // SoEstes looks only at direct children, while Contar also catches copies nested deeper.
  if (dfexml::Contar(raiz, "NFe") != 1 || dfexml::Contar(raiz, "protNFe") != 1)
    Recusar(std::string("O documento recebido traz mais de uma NFe ou protNFe."_cp));

  const Assinado assinado = Verificar(doc, chave);

  dfexml::No* infProt = dfexml::Filho(prot, kNsNFe, "infProt");
  const std::string chProt = dfexml::Texto(dfexml::Filho(infProt, kNsNFe, "chNFe"));
  if (chProt != chave)
    Recusar(std::string("O protocolo do documento recebido é de outra chave ("_cp) + Citar(chProt) + ").");
  // digVal must equal the decoded DigestValue byte for byte, which ties the protocol to exactly
  // the signed infNFe.
  const auto digVal = dfexml::DecodificarBase64(dfexml::Texto(dfexml::Filho(infProt, kNsNFe, "digVal")));
  if (!digVal || digVal->empty() || *digVal != assinado.resumo)
    Recusar(
        std::string("O resumo do protocolo (digVal) difere do resumo assinado (DigestValue): a autorização "
                    "não é destes bytes."_cp));
  const std::string dhRecbto = dfexml::Texto(dfexml::Filho(infProt, kNsNFe, "dhRecbto"));
  // The reception time becomes the instant at which the chain is judged.
  const auto quando = Instante(dhRecbto);
  if (!quando)
    Recusar(std::string("O protocolo do documento recebido traz uma data de recebimento ilegível (dhRecbto \""_cp) +
            Citar(dhRecbto) + "\").");

  // Whose certificate: the issuer's, as the key names it (CNPJ base, or the CPF).
  X509Ptr assinante = DeDer(assinado.certificadoDer);
  if (!assinante) Recusar(std::string("O certificado do emitente no documento recebido é ilegível."_cp));
  Certificado titular;
  try {
    titular = DescreverCertificadoDer(assinado.certificadoDer);
  } catch (const ErroDFe& e) {
    NaoConfiavel(std::string("O certificado do assinante ("_cp) + NomeComum(assinante.get()) +
                 std::string(") não identifica o emitente: "_cp) + e.what());
  }
  // The issuer's document is read from key characters 6 to 19. A CPF issuer appears there as "000"
  // and its 11 digits, so all 14 must match. For a CNPJ only the first 8 are compared, so a
  // certificate of any establishment with the same base passes.
  const std::string emitente = chave.substr(6, 14);
  const bool mesmo =
      titular.cpf ? emitente == "000" + titular.documento : titular.documento.compare(0, 8, emitente, 0, 8) == 0;
  if (!mesmo)
    NaoConfiavel(std::string("O documento foi assinado pelo "_cp) + Documento(titular.documento, titular.cpf) + " (" +
                 NomeComum(assinante.get()) +
                 std::string("), que não é o emitente que a chave de acesso nomeia (CNPJ/CPF "_cp) + emitente +
                 std::string("); nada foi gravado."_cp));

  // The extra certificates carried in the signature are offered as helpers before the proof.
  Cadeia cadeia(confianca, *quando);
  for (const std::string& outro : assinado.outrosCertificados)
    if (X509Ptr ac = DeDer(outro)) cadeia.Auxiliar(std::move(ac));
  cadeia.Provar(assinante.get());

  const std::string cStat = dfexml::Texto(dfexml::Filho(infProt, kNsNFe, "cStat"));
  // The status is checked last, after signature and chain, and gives NaoAutorizada rather than a
  // trust failure.
  if (cStat != "100" && cStat != "150" && cStat != "120")
    throw ErroDFe(Desfecho::NaoAutorizada,
                  std::string("O protocolo não autoriza o uso da NF-e (cStat "_cp) + Citar(cStat) + " - " +
                      dfexml::ParaMensagem(dfexml::Texto(dfexml::Filho(infProt, kNsNFe, "xMotivo"))) +
                      "); nada foi gravado.");
}
