/*
 * These tests check NF-e signature verification (ConferirAssinatura) and proof of an authorised
 * original (ConferirOriginal). They use real signed samples from the data directory, those samples
 * tampered with by plain string edits, and documents signed on the spot with the openssl and
 * xmlsec1 commands. A refusal is an ErroDFe that carries a Desfecho and a Windows-1252 message, so
 * expected UTF-8 text is converted with win1252 before it is searched for. The helpers Ler,
 * Trecho, TrocarBase64 and Trocar find and edit spans of the raw text. The tests that run commands
 * work in a temporary directory named by process id and remove it at the end.
 */
#include "dfe/Assinatura.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dfe/Desfecho.h"
#include "dfe/Mensagens.h"
#include "util/Win1252.h"

namespace fs = std::filesystem;

namespace {

// The path is built from the SALVEXA_SOURCE_DIR macro and ends in a slash, so file names are
// appended directly.
const std::string kDados = SALVEXA_SOURCE_DIR "/tests/dfe/dados/";

// The file is read as raw bytes so the signed text is not altered; a missing file records a test
// failure and yields an empty string.
std::string Ler(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  EXPECT_TRUE(f) << caminho;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string ChaveDoId(const std::string& xml) {
  const std::size_t p = xml.find("Id=\"NFe");
  // The offset 7 skips the seven characters of Id="NFe, leaving the 44-character key. A document
  // without such an Id gives an empty key.
  return p == std::string::npos ? "" : xml.substr(p + 7, 44);
}

// The message of a check that must fail (empty and a test failure when it passes).
std::string Motivo(const std::string& xml, const std::string& chave) {
  // Every refusal checked through Motivo must carry DocumentoInvalido; any other outcome is a test
  // failure even if the message matches.
  try {
    ConferirAssinatura(xml, chave);
  } catch (const ErroDFe& e) {
    EXPECT_EQ(e.desfecho(), Desfecho::DocumentoInvalido);
    return e.what();
  }
  ADD_FAILURE() << "documento aceito";
  return "";
}

// The text between the first `de` at or after `desde` and the end of the first `ate` after it, inclusive.
std::pair<std::size_t, std::size_t> Trecho(const std::string& s, const std::string& de, const std::string& ate,
                                           std::size_t desde = 0) {
  // For s = "<a>x</a>", de = "<a>" and ate = "</a>", i is 0 and f is 4, so the result is {0, 8},
  // covering the whole element.
  const std::size_t i = s.find(de, desde);
  const std::size_t f = s.find(ate, i);
  EXPECT_NE(i, std::string::npos) << de;
  EXPECT_NE(f, std::string::npos) << ate;
  return {i, f + ate.size() - i};
}

// One character of a base64 element's value changed for another base64 character.
std::string TrocarBase64(std::string xml, const std::string& elemento) {
  // The index skips "<", the name and ">" (the name's length plus 2), then ten more characters, so
  // the value's eleventh character is changed; the value must be longer than ten characters.
  const std::size_t i = xml.find("<" + elemento + ">") + elemento.size() + 2 + 10;
  // Swapping A and B, and turning any other character into A, keeps the text valid base64 while
  // changing the bytes it decodes to.
  xml[i] = xml[i] == 'A' ? 'B' : 'A';
  return xml;
}

// The paths are sorted because directory_iterator gives no fixed order, so failures always appear
// in the same order.
std::vector<fs::path> Assinadas() {
  std::vector<fs::path> arquivos;
  for (const auto& e : fs::directory_iterator(kDados + "assinadas")) arquivos.push_back(e.path());
  std::sort(arquivos.begin(), arquivos.end());
  return arquivos;
}

// Real NF-e documents as their issuers signed them.
TEST(Assinatura, DocumentosReaisVerificam) {
  const auto arquivos = Assinadas();
  // The count is pinned so that a sample lost from the directory fails the test instead of
  // silently shrinking coverage.
  ASSERT_EQ(arquivos.size(), 7u);
  for (const auto& arquivo : arquivos) {
    const std::string xml = Ler(arquivo);
    EXPECT_NO_THROW(ConferirAssinatura(xml, ChaveDoId(xml))) << arquivo.filename();
  }
}

// The processed ones (nfeProc) are also proven the issuers' own, through their real
// ICP-Brasil chains at their authorisation time (2010 to 2015), with no fetch.
TEST(Assinatura, DocumentosReaisProcessadosSaoOriginais) {
  int processados = 0;
  for (const auto& arquivo : Assinadas()) {
    const std::string xml = Ler(arquivo);
    // Only documents wrapped in nfeProc carry the authorisation protocol that ConferirOriginal
    // needs.
    if (xml.find("<nfeProc") == std::string::npos) continue;
    ++processados;
    try {
      ConferirOriginal(xml, ChaveDoId(xml), {});
    } catch (const ErroDFe& e) {
      ADD_FAILURE() << arquivo.filename() << ": " << NomeDesfecho(e.desfecho()) << ": " << win1252::ParaUtf8(e.what());
    }
  }
  EXPECT_EQ(processados, 5);
}

// The original the service sent in a real reply, decompressed and checked.
TEST(Assinatura, OriginalDeRespostaRealVerifica) {
  // The SOAP reply is parsed into its documents, and exactly one is expected.
  const RespostaDistribuicao r =
      LerRespostaDistribuicao(Ler(kDados + "retDistDFeInt_138_consChNFe_procNFe310_soap12.xml"));
  ASSERT_EQ(r.documentos.size(), 1u);
  EXPECT_NO_THROW(ConferirAssinatura(r.documentos[0].xml, "35180174283375000142550010000234761182919182"));
  // And it is the issuer's, authorised, with its real chain at its authorisation time (2018).
  try {
    ConferirOriginal(r.documentos[0].xml, "35180174283375000142550010000234761182919182", {});
  } catch (const ErroDFe& e) {
    ADD_FAILURE() << NomeDesfecho(e.desfecho()) << ": " << win1252::ParaUtf8(e.what());
  }
}

// A real document edited after signing (a public sample with changed values).
TEST(Assinatura, DocumentoRealEditadoRecusado) {
  const std::string xml = Ler(kDados + "alterada_brdanfe_nfe_with_extra_volumes.xml");
  EXPECT_NE(Motivo(xml, ChaveDoId(xml)).find("DigestValue"), std::string::npos);
}

// One way of tampering with a document: fazer edits the text given the document's key, motivo is a
// part of the expected message, and outraChave makes the check ask for kOutraChave instead of the
// document's own key.
struct Adulteracao {
  const char* nome;
  std::function<std::string(const std::string& xml, const std::string& chave)> fazer;
  const char* motivo;  // part of the message
  bool outraChave = false;
};

const std::string kOutraChave = "35131060891033000109550010000445251634720999";

const Adulteracao kAdulteracoes[] = {
    {"valor alterado", [](std::string xml, const std::string&) { return xml.insert(xml.find("<xNome>") + 7, "X"); },
     "DigestValue"},
    {"resumo alterado", [](const std::string& xml, const std::string&) { return TrocarBase64(xml, "DigestValue"); },
     "DigestValue"},
    {"valor da assinatura alterado",
     [](const std::string& xml, const std::string&) { return TrocarBase64(xml, "SignatureValue"); }, "SignatureValue"},
    {"chave pedida diferente", [](const std::string& xml, const std::string&) { return xml; }, "difere", true},
    {"Id de outra nota",
     [](std::string xml, const std::string& chave) {
       // Every "NFe"+key occurrence, in both the Id and the Reference URI, gets the other key, so
       // the document stays self-consistent but is not the one asked for. p + 3 skips "NFe" and 44
       // is the key length. The loop ends only because kOutraChave differs from the replaced key.
       for (std::size_t p; (p = xml.find("NFe" + chave)) != std::string::npos;) xml.replace(p + 3, 44, kOutraChave);
       return xml;
     },
     "difere"},
    {"assinatura removida",
     [](std::string xml, const std::string&) {
       const auto [i, n] = Trecho(xml, "<Signature", "</Signature>");
       return xml.erase(i, n);
     },
     "não traz a assinatura"},
    {"segunda assinatura",
     [](std::string xml, const std::string&) {
       const auto [i, n] = Trecho(xml, "<Signature", "</Signature>");
       // A copy of the Signature element is inserted just before the original, leaving two
       // signatures side by side.
       return xml.insert(i, xml.substr(i, n));
     },
     "2 assinaturas"},
    {"referência a outro elemento",
     [](std::string xml, const std::string& chave) {
       const std::size_t p = xml.find("URI=\"#NFe" + chave);
       // The six characters URI="# become URI="#X, so the reference names #XNFe… and no longer the
       // infNFe.
       return xml.replace(p, 6, "URI=\"#X");
     },
     "Reference URI=\"#XNFe"},
    {"transformação XSLT",
     [](std::string xml, const std::string&) {
       // An XSLT transform is inserted before the first Transform, so the signature lists a
       // transform outside the accepted ones.
       return xml.insert(xml.find("<Transform "),
                         "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"><xsl:stylesheet "
                         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/></Transform>");
     },
     "não aceitos"},
    {"Id repetido por xml:id",
     [](std::string xml, const std::string& chave) {
       // An Object carrying an xml:id equal to the infNFe Id makes that Id appear twice in the
       // document.
       return xml.insert(xml.find("</Signature>"), "<Object xml:id=\"NFe" + chave + "\"/>");
     },
     "repetido"},
    {"certificado removido",
     [](std::string xml, const std::string&) {
       const auto [i, n] = Trecho(xml, "<X509Certificate>", "</X509Certificate>");
       return xml.replace(i, n, "<X509Certificate></X509Certificate>");
     },
     "X509Certificate"},
    // The signed infNFe moved into the signature, a forged one in its place.
    {"segundo infNFe (envelopamento)",
     [](std::string xml, const std::string&) {
       // The untouched signed infNFe is hidden inside an Object in the signature, while a forged
       // copy with a changed name takes its place. The digest could still match the hidden copy,
       // so the check must refuse two infNFe elements.
       const auto [i, n] = Trecho(xml, "<infNFe", "</infNFe>");
       const std::string original = xml.substr(i, n);
       std::string forjado = original;
       forjado.insert(forjado.find("<xNome>") + 7, "X");
       xml.replace(i, n, forjado);
       const std::size_t fim = xml.find("</Signature>");
       return xml.insert(fim, "<Object>" + original + "</Object>");
     },
     "2 elementos infNFe"},
    {"DOCTYPE",
     [](std::string xml, const std::string&) {
       const std::size_t decl = xml.find("?>");
       // The DOCTYPE goes right after the XML declaration, or at the very start when there is
       // none.
       return xml.insert(decl == std::string::npos ? 0 : decl + 2, "<!DOCTYPE NFe>");
     },
     "XML"},
    {"não é NF-e",
     [](const std::string&, const std::string&) {
       return std::string("<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>");
     },
     "resNFe"},
};

// Every real document, tampered each way, refused with the reason.
TEST(Assinatura, AdulteracoesRecusadasComOMotivo) {
  for (const auto& arquivo : Assinadas()) {
    const std::string xml = Ler(arquivo);
    const std::string chave = ChaveDoId(xml);
    for (const auto& a : kAdulteracoes) {
      const std::string motivo = Motivo(a.fazer(xml, chave), a.outraChave ? kOutraChave : chave);
      // Messages are Windows-1252, so the expected UTF-8 part, with accents such as "não", is
      // converted before searching.
      EXPECT_NE(motivo.find(win1252::DeUtf8(a.motivo)), std::string::npos)
          << arquivo.filename() << ", " << a.nome << ": " << motivo;
    }
  }
}

int Executar(const std::string& comando) {
  // The command runs through the shell with all its output discarded. The result is the exit code,
  // or -1 when the shell did not exit normally.
  const int r = std::system(("(" + comando + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Signatures made here by the xmlsec1 command with a test key: both algorithms
// accepted; the document's own certificate is what the value is checked with.
TEST(Assinatura, AssinadaPeloComandoXmlsec1) {
  // The process id keeps parallel runs apart, and remove_all first clears anything left by an
  // earlier run.
  const fs::path dir = fs::path(testing::TempDir()) / ("salvexa-assinatura-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string d = dir.string();
  // Two self-signed certificates and keys, A and B, are made; both are valid for two days.
  ASSERT_EQ(Executar("cd '" + d +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout a.key -out a.pem -days 2 -subj /CN=A"
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -out b.pem -days 2 -subj /CN=B"),
            0);
  std::string base = Ler(kDados + "assinadas/nfephp_35101158716523000119550010000000011003000000-nfeSigned.xml");
  const std::string chave = ChaveDoId(base);
  const auto [i, n] = Trecho(base, "<Signature", "</Signature>");
  // Each algorithm is paired with its own digest: rsa-sha1 with SHA-1, rsa-sha256 with SHA-256.
  for (const char* algoritmo : {"rsa-sha1", "rsa-sha256"}) {
    const std::string resumo = std::string(algoritmo) == "rsa-sha1" ? "http://www.w3.org/2000/09/xmldsig#sha1"
                                                                    : "http://www.w3.org/2001/04/xmlenc#sha256";
    const std::string metodo = std::string(algoritmo) == "rsa-sha1"
                                   ? "http://www.w3.org/2000/09/xmldsig#rsa-sha1"
                                   : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
    std::string modelo = base;
    // The existing signature is replaced by a template with an empty DigestValue, SignatureValue
    // and X509Data for xmlsec1 to fill in, using the enveloped-signature and C14N transforms.
    modelo.replace(i, n,
                   "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
                   "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod Algorithm=\"" +
                       metodo + "\"/><Reference URI=\"#NFe" + chave +
                       "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                       "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                       "<DigestMethod Algorithm=\"" +
                       resumo +
                       "\"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo>"
                       "</Signature>");
    std::ofstream(dir / "modelo.xml", std::ios::binary) << modelo;
    // --id-attr:Id infNFe declares infNFe's Id attribute as an ID, so xmlsec1 can resolve the
    // #NFe… reference.
    ASSERT_EQ(Executar("cd '" + d +
                       "' && xmlsec1 --sign --privkey-pem a.key,a.pem --id-attr:Id infNFe --output assinado.xml "
                       "modelo.xml"),
              0)
        << algoritmo;
    const std::string assinado = Ler(dir / "assinado.xml");
    EXPECT_NO_THROW(ConferirAssinatura(assinado, chave)) << algoritmo;

    // Signed by A, carrying B's certificate: the value does not verify.
    std::string b = Ler(dir / "b.pem");
    // The PEM header line is dropped here and the footer on the next line, leaving only the base64
    // body with its line breaks.
    b = b.substr(b.find('\n') + 1);
    b = b.substr(0, b.find("-----END"));
    std::string trocado = assinado;
    const auto [c, m] = Trecho(trocado, "<X509Certificate>", "</X509Certificate>");
    trocado.replace(c, m, "<X509Certificate>" + b + "</X509Certificate>");
    // The value was made with A's key but is checked with the certificate the document carries,
    // B's, so SignatureValue fails.
    EXPECT_NE(Motivo(trocado, chave).find("SignatureValue"), std::string::npos) << algoritmo;
  }
  fs::remove_all(dir);
}

TEST(Assinatura, ProtocoloDeOutraChaveRecusado) {
  std::string xml = Ler(kDados + "assinadas/uninfe_35111253420477000192550550000033071213028272-procNFe.xml");
  const std::string chave = ChaveDoId(xml);
  // The offset 7 skips "<chNFe>", so the protocol's key changes while the document's Id keeps its
  // own key.
  const std::size_t p = xml.find("<chNFe>" + chave);
  xml.replace(p + 7, 44, kOutraChave);
  EXPECT_NE(Motivo(xml, chave).find(kOutraChave), std::string::npos);
}

}  // namespace

namespace {

// This processed sample is the base for every test in this namespace.
const std::string kProcessada = kDados + "assinadas/uninfe_35111253420477000192550550000033071213028272-procNFe.xml";

// Only the first occurrence is replaced. Text that is not found records a failure and returns the
// XML unchanged, so the case still runs.
std::string Trocar(std::string xml, const std::string& de, const std::string& para) {
  const std::size_t p = xml.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  return p == std::string::npos ? xml : xml.replace(p, de.size(), para);
}

struct CasoOriginal {
  const char* nome;
  std::function<std::string(const std::string& xml)> fazer;
  Desfecho desfecho;
  const char* motivo;  // part of the message
};

// A real original (2011, Certisign Multipla G3 -> AC Certisign G3 -> Raiz v1) changed outside
// what the issuer signed: the protocol, the shape, the time. Each refused with its outcome.
TEST(Original, ProtocoloFormaETempoDoOriginalReal) {
  // Shape and protocol faults give DocumentoInvalido, a cStat other than authorised gives
  // NaoAutorizada, and a receipt time outside the chain's validity gives AssinanteNaoConfiavel.
  const CasoOriginal casos[] = {
      {"digVal de outros bytes", [](const std::string& x) { return Trocar(x, "<digVal>ZJSDr", "<digVal>AJSDr"); },
       Desfecho::DocumentoInvalido, "digVal"},
      {"sem digVal",
       [](const std::string& x) {
         const auto [i, n] = Trecho(x, "<digVal>", "</digVal>");
         return std::string(x).erase(i, n);
       },
       Desfecho::DocumentoInvalido, "digVal"},
      {"uso denegado", [](const std::string& x) { return Trocar(x, "<cStat>100</cStat>", "<cStat>110</cStat>"); },
       Desfecho::NaoAutorizada, "cStat 110"},
      {"rejeição", [](const std::string& x) { return Trocar(x, "<cStat>100</cStat>", "<cStat>302</cStat>"); },
       Desfecho::NaoAutorizada, "cStat 302"},
      {"elemento ao lado da NFe", [](const std::string& x) { return Trocar(x, "</NFe>", "</NFe><Aviso/>"); },
       Desfecho::DocumentoInvalido, "<Aviso>"},
      {"elemento ao lado da infNFe", [](const std::string& x) { return Trocar(x, "</infNFe>", "</infNFe><infNFe2/>"); },
       Desfecho::DocumentoInvalido, "<infNFe2>"},
      {"elemento no protocolo", [](const std::string& x) { return Trocar(x, "</infProt>", "</infProt><x/>"); },
       Desfecho::DocumentoInvalido, "<x>"},
      {"texto ao lado", [](const std::string& x) { return Trocar(x, "</NFe>", "</NFe>PAGUE AQUI"); },
       Desfecho::DocumentoInvalido, "conteúdo"},
      {"segunda NFe",
       [](const std::string& x) {
         const auto [i, n] = Trecho(x, "<NFe", "</NFe>");
         // A second copy of the NFe is inserted right after the first.
         return std::string(x).insert(i + n, x.substr(i, n));
       },
       Desfecho::DocumentoInvalido, "mais de um NFe"},
      {"sem protocolo",
       [](const std::string& x) {
         const auto [i, n] = Trecho(x, "<protNFe", "</protNFe>");
         return std::string(x).erase(i, n);
       },
       Desfecho::DocumentoInvalido, "protNFe"},
      {"NFe sem nfeProc",
       [](const std::string&) {
         return Ler(kDados + "assinadas/uninfe_35111253420477000192550550000033071213028272-nfe.xml");
       },
       Desfecho::DocumentoInvalido, "nfeProc"},
      {"recebida antes do certificado valer",
       [](const std::string& x) { return Trocar(x, "<dhRecbto>2011-12-20T16:50:00", "<dhRecbto>2009-01-01T10:00:00"); },
       Desfecho::AssinanteNaoConfiavel, "ainda não valia"},
      {"recebida depois de a cadeia vencer",
       [](const std::string& x) { return Trocar(x, "<dhRecbto>2011-12-20T16:50:00", "<dhRecbto>2024-01-01T10:00:00"); },
       Desfecho::AssinanteNaoConfiavel, "vencido"},
      {"data ilegível",
       [](const std::string& x) { return Trocar(x, "<dhRecbto>2011-12-20T16:50:00", "<dhRecbto>20/12/2011 16:50"); },
       Desfecho::DocumentoInvalido, "dhRecbto"},
  };
  const std::string xml = Ler(kProcessada);
  const std::string chave = ChaveDoId(xml);
  for (const CasoOriginal& caso : casos) {
    try {
      ConferirOriginal(caso.fazer(xml), chave, {});
      ADD_FAILURE() << caso.nome << ": aceito";
    } catch (const ErroDFe& e) {
      EXPECT_EQ(e.desfecho(), caso.desfecho) << caso.nome << ": " << win1252::ParaUtf8(e.what());
      EXPECT_NE(win1252::ParaUtf8(e.what()).find(caso.motivo), std::string::npos)
          << caso.nome << ": " << win1252::ParaUtf8(e.what());
    }
  }
  // Authorised with an alert, or out of time: still the original.
  for (const char* cStat : {"150", "120"})
    EXPECT_NO_THROW(
        ConferirOriginal(Trocar(xml, "<cStat>100</cStat>", std::string("<cStat>") + cStat + "</cStat>"), chave, {}))
        << cStat;
  // An offset given is honoured: 2011-12-20T16:50:00-02:00 is still within the chain's validity.
  EXPECT_NO_THROW(ConferirOriginal(Trocar(xml, "2011-12-20T16:50:00<", "2011-12-20T16:50:00-02:00<"), chave, {}));
}

// The real original's values changed and signed again with a self-made key that
// even carries the issuer's CNPJ: the bytes verify against the certificate they
// carry, but that certificate is no one's under ICP-Brasil.
TEST(Original, ReassinadaPorOutraChaveRecusada) {
  // The directory is named by process id and cleared first, as in the xmlsec1 test above.
  const fs::path dir = fs::path(testing::TempDir()) / ("salvexa-forjada-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string xml = Ler(kProcessada);
  const std::string chave = ChaveDoId(xml);
  // In the access key the CNPJ takes the 14 characters after the 2-digit state and 4-digit
  // year-month, so it starts at offset 6.
  const std::string cnpj = chave.substr(6, 14);
  // The configuration makes an end-entity certificate (CA:FALSE) that carries the CNPJ as an
  // otherName under the OID shown, but its subject is "NOT THE ISSUER".
  std::ofstream(dir / "ext.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n[v3]\nbasicConstraints=critical,CA:FALSE\n"
                                    "subjectAltName=@san\n[san]\notherName.1 = 2.16.76.1.3.3;FORMAT:ASCII,OCT:"
                                 << cnpj << "\n";
  ASSERT_EQ(Executar("cd '" + d +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout f.key -out f.pem -days 30 -subj "
                     "'/CN=NOT THE ISSUER' -config ext.cnf -extensions v3"),
            0);
  // The signature emptied for xmlsec1 to fill again, the value raised.
  std::string modelo = Trocar(xml, "<vNF>", "<vNF>9");
  // The digest, signature value and certificate are emptied so that xmlsec1 signs the changed
  // content with the new key.
  const auto [i, n] = Trecho(modelo, "<DigestValue>", "</DigestValue>");
  modelo.replace(i, n, "<DigestValue/>");
  const auto [j, m] = Trecho(modelo, "<SignatureValue>", "</SignatureValue>");
  modelo.replace(j, m, "<SignatureValue/>");
  const auto [k, o] = Trecho(modelo, "<X509Data>", "</X509Data>");
  modelo.replace(k, o, "<X509Data/>");
  std::ofstream(dir / "modelo.xml", std::ios::binary) << modelo;
  ASSERT_EQ(
      Executar("cd '" + d +
               "' && xmlsec1 --sign --privkey-pem f.key,f.pem --id-attr:Id infNFe --output forjada.xml modelo.xml"),
      0);
  std::string forjada = Ler(dir / "forjada.xml");
  const auto [a, b] = Trecho(forjada, "<DigestValue>", "</DigestValue>");
  // The offsets 13 and 14 are the lengths of "<DigestValue>" and "</DigestValue>", so only the new
  // digest text is taken.
  const std::string resumo = forjada.substr(a + 13, b - 13 - 14);
  const auto [p, q] = Trecho(forjada, "<digVal>", "</digVal>");
  // The protocol's digVal is set to the new digest so the protocol checks pass, and the refusal
  // can come only from the certificate not chaining to ICP-Brasil.
  forjada.replace(p, q, "<digVal>" + resumo + "</digVal>");
  EXPECT_NO_THROW(ConferirAssinatura(forjada, chave));  // the bytes are what that key signed
  try {
    ConferirOriginal(forjada, chave, {});
    ADD_FAILURE() << "forjada aceita";
  } catch (const ErroDFe& e) {
    // The refusal must be AssinanteNaoConfiavel, and its message must name the forged
    // certificate's subject.
    EXPECT_EQ(e.desfecho(), Desfecho::AssinanteNaoConfiavel) << win1252::ParaUtf8(e.what());
    EXPECT_NE(win1252::ParaUtf8(e.what()).find("NOT THE ISSUER"), std::string::npos) << win1252::ParaUtf8(e.what());
  }
  fs::remove_all(dir);
}

}  // namespace
