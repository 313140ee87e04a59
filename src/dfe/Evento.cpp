/*
 * Builds the recipient's manifestation event as text from a template, parses it with libxml2,
 * signs infEvento with xmlsec using an enveloped RSA-SHA1 signature, and serialises the result.
 * MontarEvento puts it in a SOAP 1.2 envelope, and LerRespostaEvento reads the service's
 * retEnvEvento. With a key in a file, xmlsec signs with the certificate's own EVP_PKEY. With a
 * token, xmlsec signs with a throwaway key, and the token then signs the same canonical SignedInfo
 * to replace SignatureValue. The key, CNPJ/CPF and lot number are checked before anything is
 * spliced into the template text.
 */
#include "dfe/Evento.h"

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdio>
#include <memory>

#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Xml.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"

namespace {

using dfexml::kNsDSig;
using dfexml::kNsNFe;

// Canonical XML 1.0 without comments, used both as the CanonicalizationMethod and as the second
// transform of the reference.
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// libxml2's strings are unsigned char (xmlChar), so plain C strings need this cast.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The unsigned envEvento, the signature's template in place: empty DigestValue
// and SignatureValue for xmlsec to fill, the certificate already written.
std::string Modelo(Manifestacao tipo, Ambiente ambiente, const Certificado& cert, const std::string& chave,
                   const std::string& dhEvento, const std::string& idLote, const std::string& id) {
  // cert.documento goes in verbatim under the CPF or CNPJ tag. MontarEnvEvento checks it before
  // calling this.
  const char* tag = cert.cpf ? "CPF" : "CNPJ";
  // nSeqEvento is fixed at 1, which is why the Id ends in "01". DigestValue and SignatureValue are
  // left empty for xmlsec to fill.
  return std::string("<envEvento xmlns=\"") + kNsNFe + "\" versao=\"1.00\"><idLote>" + idLote +
         "</idLote><evento versao=\"1.00\"><infEvento Id=\"" + id + "\"><cOrgao>91</cOrgao><tpAmb>" +
         std::to_string(static_cast<int>(ambiente)) + "</tpAmb><" + tag + ">" + cert.documento + "</" + tag +
         "><chNFe>" + chave + "</chNFe><dhEvento>" + dhEvento + "</dhEvento><tpEvento>" +
         std::to_string(static_cast<int>(tipo)) +
         "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>" +
         DescricaoEvento(tipo) +
         "</descEvento></detEvento></infEvento>"
         "<Signature xmlns=\"" +
         kNsDSig + "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + kC14N +
         "\"/><SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" + id +
         "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<Transform Algorithm=\"" +
         kC14N +
         "\"/></Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/>"
         "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate>" +
         dfexml::CodificarBase64(cert.certificadoDer) +
         "</X509Certificate></X509Data></KeyInfo></Signature></evento></envEvento>";
}

// Every failure of the key or the signature ends as the Certificado outcome.
[[noreturn]] void FalhaDaChave(std::string_view motivo) { throw ErroDFe(Desfecho::Certificado, std::string(motivo)); }

// xmlsec signs only with a key it can read, and a token's key it takes for a
// public one. So, for a token, xmlsec digests and canonicalises with a
// throwaway software key (the canonical SignedInfo does not depend on the key)
// and the signature value is made again on the token over the same bytes.
xmlSecKeyPtr ChaveDescartavel() {
  // A new 1024-bit RSA key is made on each call. Its signature value is always replaced before the
  // document leaves.
  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  // xmlSecOpenSSLEvpKeyAdopt takes ownership only on success. On failure, rsa is freed here, and
  // EVP_PKEY_free accepts a null pointer.
  xmlSecKeyDataPtr dados = rsa ? xmlSecOpenSSLEvpKeyAdopt(rsa) : nullptr;
  if (!dados) {
    EVP_PKEY_free(rsa);
    return nullptr;
  }
  xmlSecKeyPtr chave = xmlSecKeyCreate();
  // dados is not yet attached to a key here, so it must be destroyed on its own.
  if (!chave || xmlSecKeySetValue(chave, dados) < 0) {
    if (chave) xmlSecKeyDestroy(chave);
    xmlSecKeyDataDestroy(dados);
    return nullptr;
  }
  return chave;
}

// RSA-SHA1 (PKCS #1 v1.5) of the canonical SignedInfo, made by the token.
std::string AssinarNoToken(EVP_PKEY* chave, xmlSecBuffer* signedInfo) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t n = 0;
  // Two-call DigestSign: the first call, with no output buffer, reports the largest signature size
  // in n. The second writes the signature and sets n to the real size, which resize then applies.
  if (!md || !chave || !signedInfo || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, chave) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, xmlSecBufferGetData(signedInfo), xmlSecBufferGetSize(signedInfo)) != 1)
    FalhaDaChave("O token não assinou o evento."_cp);
  std::string assinatura(n, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &n, xmlSecBufferGetData(signedInfo),
                     xmlSecBufferGetSize(signedInfo)) != 1)
    FalhaDaChave("O token não assinou o evento."_cp);
  assinatura.resize(n);
  return assinatura;
}

}  // namespace

std::string DataHoraBrasilia(std::chrono::system_clock::time_point instante) {
  using namespace std::chrono;
  // Uses a fixed offset of minus three hours and drops fractions of a second. An instant at 02:30
  // UTC gives 23:30 of the previous day.
  const auto local = floor<seconds>(instante) - hours(3);
  // floor rounds towards the past, so instants before the epoch still get the right day.
  const auto dia = floor<days>(local);
  const year_month_day data(dia);
  const hh_mm_ss hora(local - dia);
  char texto[32];
  // The text is 25 characters for a four-digit year, well within the 32-byte buffer.
  std::snprintf(texto, sizeof texto, "%04d-%02u-%02uT%02d:%02d:%02d-03:00", static_cast<int>(data.year()),
                static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()),
                static_cast<int>(hora.hours().count()), static_cast<int>(hora.minutes().count()),
                static_cast<int>(hora.seconds().count()));
  return texto;
}

const char* DescricaoEvento(Manifestacao tipo) {
  // Any value other than Confirmacao yields the Ciencia text.
  return tipo == Manifestacao::Confirmacao ? "Confirmacao da Operacao" : "Ciencia da Operacao";
}

std::string MontarEnvEventoCiencia(Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                                   std::chrono::system_clock::time_point agora, const std::string& idLote) {
  return MontarEnvEvento(Manifestacao::Ciencia, ambiente, certificado, chave, agora, idLote);
}

std::string MontarEnvEvento(Manifestacao tipo, Ambiente ambiente, const Certificado& certificado,
                            const std::string& chave, std::chrono::system_clock::time_point agora,
                            const std::string& idLote) {
  // The checks run in a fixed order and each has its own outcome, so a bad key is reported before
  // a bad CNPJ/CPF, lot number or certificate.
  if (!EChaveAcesso(chave))
    throw ErroDFe(Desfecho::ChaveInvalida, std::string("Chave de acesso inválida: "_cp) + dfexml::ParaMensagem(chave));
  if (!dfexml::DocumentoBemFormado(certificado.documento, certificado.cpf))
    throw ErroDFe(Desfecho::Certificado, std::string(certificado.cpf ? "CPF inválido: "_cp : "CNPJ inválido: "_cp) +
                                             dfexml::ParaMensagem(certificado.documento));
  // For example, "1" and "000000000000001" pass; "" and any 16-digit lot fail.
  if (idLote.empty() || idLote.size() > 15 || !dfexml::SoDigitos(idLote, idLote.size()))
    throw ErroDFe(Desfecho::EventoRejeitado,
                  std::string("Número de lote do evento inválido: "_cp) + dfexml::ParaMensagem(idLote));
  if (certificado.certificadoDer.empty()) FalhaDaChave("O certificado veio sem o seu conteúdo (DER)."_cp);

  // "ID" plus the 6-digit event type, the 44-character key and "01". The same string is
  // Reference's URI after "#".
  const std::string id = "ID" + std::to_string(static_cast<int>(tipo)) + chave + "01";
  const dfexml::Documento doc =
      dfexml::LerXml(Modelo(tipo, ambiente, certificado, chave, DataHoraBrasilia(agora), idLote, id));
  dfexml::No* infEvento = dfexml::Buscar(dfexml::Raiz(doc), kNsNFe, "infEvento");
  dfexml::No* assinatura = dfexml::Buscar(dfexml::Raiz(doc), kNsDSig, "Signature");
  // The template is fixed text, so a missing element means the code is broken, not the input.
  if (!infEvento || !assinatura) throw std::logic_error("modelo do evento");
  // No DTD declares Id as an ID attribute, so it is registered by hand. Without this, xmlsec could
  // not resolve the "#ID…" reference.
  xmlAddID(nullptr, doc.get(), X(id.c_str()), xmlHasProp(infEvento, X("Id")));

  dfexml::IniciarXmlSec();
  // The key object itself, shared with xmlsec: never its text. A token's
  // xmlsec cannot use: a throwaway key stands in, and the token signs after.
  const bool token = certificado.token != nullptr;
  xmlSecKeyPtr chavePrivada = token ? ChaveDescartavel() : nullptr;
  // Adopt takes over one reference, and the xmlsec key frees it when destroyed. The extra
  // reference leaves the certificate's own pointer valid.
  if (!token && certificado.chave && EVP_PKEY_up_ref(certificado.chave.get()) == 1) {
    xmlSecKeyDataPtr dados = xmlSecOpenSSLEvpKeyAdopt(certificado.chave.get());
    // If adopt fails, the extra reference is dropped again.
    if (!dados) EVP_PKEY_free(certificado.chave.get());
    chavePrivada = dados ? xmlSecKeyCreate() : nullptr;
    if (dados && (!chavePrivada || xmlSecKeySetValue(chavePrivada, dados) < 0)) {
      if (chavePrivada) xmlSecKeyDestroy(chavePrivada);
      xmlSecKeyDataDestroy(dados);
      chavePrivada = nullptr;
    }
  }
  // This is also reached when the token's throwaway key could not be made, or when the certificate
  // carries no key.
  if (!chavePrivada) FalhaDaChave("A chave privada do certificado é ilegível."_cp);
  std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)> ctx(xmlSecDSigCtxCreate(nullptr),
                                                                      xmlSecDSigCtxDestroy);
  if (!ctx) {
    xmlSecKeyDestroy(chavePrivada);
    throw std::bad_alloc();
  }
  ctx->signKey = chavePrivada;  // owned by the context from here on
  // Only same-document references are allowed, so nothing outside the event is ever fetched.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  if (token) ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;  // keeps the canonical SignedInfo
  // Both the return code and the context status must report success.
  if (xmlSecDSigCtxSign(ctx.get(), assinatura) < 0 || ctx->status != xmlSecDSigStatusSucceeded)
    FalhaDaChave("Não foi possível assinar o evento com a chave privada do certificado."_cp);

  // xmlsec breaks the base64 of SignatureValue into lines; the service wants no
  // blanks, and this value is outside what is signed.
  dfexml::No* valor = dfexml::Filho(assinatura, kNsDSig, "SignatureValue");
  // For a token, the canonical SignedInfo kept by the flag is signed again by the token, and that
  // signature replaces xmlsec's. For a key in a file, xmlsec's value is kept as it is.
  std::string base64 =
      token ? dfexml::CodificarBase64(AssinarNoToken(certificado.chave.get(), xmlSecDSigCtxGetPreSignBuffer(ctx.get())))
            : dfexml::Texto(valor);
  std::erase_if(base64, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
  // Base64 has no '<' or '&', so setting it as content needs no escaping.
  xmlNodeSetContent(valor, X(base64.c_str()));

  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> saida(xmlBufferCreate(), xmlBufferFree);
  // Only the root is dumped, so the output has no XML declaration. Format 0 adds no indentation,
  // which would change the canonical bytes of infEvento and break the digest.
  if (!saida || xmlNodeDump(saida.get(), doc.get(), dfexml::Raiz(doc), 0, 0) < 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(saida.get())),
                     static_cast<std::size_t>(xmlBufferLength(saida.get())));
}

std::string MontarEventoCiencia(Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                                std::chrono::system_clock::time_point agora, const std::string& idLote) {
  return MontarEvento(Manifestacao::Ciencia, ambiente, certificado, chave, agora, idLote);
}

std::string MontarEvento(Manifestacao tipo, Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                         std::chrono::system_clock::time_point agora, const std::string& idLote) {
  // The declaration belongs to the envelope only; envEvento has none of its own, so it can be
  // placed inside the envelope as it is.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
         "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">" +
         MontarEnvEvento(tipo, ambiente, certificado, chave, agora, idLote) +
         "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

RespostaEvento LerRespostaEvento(std::string_view soap) {
  const dfexml::Documento doc = dfexml::LerXml(soap);
  dfexml::No* ret = dfexml::ElementoDaResposta(doc, "retEnvEvento");
  RespostaEvento resposta;
  resposta.tpAmb = dfexml::TpAmb(ret);
  resposta.cStatLote = dfexml::CStat(ret);
  // Starts with the lot's xMotivo and is overwritten with the event's own when a
  // retEvento/infEvento is present.
  resposta.xMotivo = dfexml::ParaMensagem(dfexml::Texto(dfexml::Filho(ret, kNsNFe, "xMotivo")));
  if (dfexml::No* inf = dfexml::Filho(dfexml::Filho(ret, kNsNFe, "retEvento"), kNsNFe, "infEvento")) {
    resposta.cStat = dfexml::CStat(inf);
    resposta.xMotivo = dfexml::ParaMensagem(dfexml::Texto(dfexml::Filho(inf, kNsNFe, "xMotivo")));
    resposta.chave = dfexml::ParaMensagem(dfexml::Texto(dfexml::Filho(inf, kNsNFe, "chNFe")));
    resposta.tpEvento = dfexml::ParaMensagem(dfexml::Texto(dfexml::Filho(inf, kNsNFe, "tpEvento")));
    const std::string nProt = dfexml::Texto(dfexml::Filho(inf, kNsNFe, "nProt"));
    // Any other nProt leaves the field empty.
    if (dfexml::SoDigitos(nProt, 15) || dfexml::SoDigitos(nProt, 17)) resposta.nProt = nProt;
  }
  return resposta;
}
