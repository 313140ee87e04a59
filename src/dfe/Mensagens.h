#pragma once
// The distribution service's messages: the query by access key, built strictly
// to the published schema, and the reply, read leniently by namespace and
// cStat (real replies omit ultNSU, maxNSU and even the NSU of a document).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Ambiente { Producao = 1, Homologacao = 2 };

inline constexpr const char* kAcaoDistribuicao =
    "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse";

// The most the documents of one reply may take once decompressed, all together:
// a few kilobytes each in practice, so a crafted reply cannot exhaust memory.
inline constexpr std::size_t kDocumentoMaximo = 16u << 20;

// The whole SOAP 1.2 envelope (UTF-8) asking for one NF-e by its key.
// `documento` is the certificate's CNPJ (14 characters, letters allowed in the
// first 12) or, with `cpf`, its CPF (11 digits). Throws ErroDFe (ChaveInvalida
// for a text that is no access key, Certificado for a malformed CNPJ/CPF).
std::string MontarConsultaChave(Ambiente ambiente, const std::string& documento, bool cpf, const std::string& chave);

// The same asking for the documents after `ultNSU` (15 digits) in the
// distribution's sequence (distNSU). Throws ErroDFe(Certificado) for a
// malformed CNPJ/CPF, ErroDFe(Rejeitado) for a malformed ultNSU.
std::string MontarDistribuicaoNSU(Ambiente ambiente, const std::string& documento, bool cpf, const std::string& ultNSU);

struct DocumentoDistribuido {
  std::string schema;  // e.g. "procNFe_v4.00.xsd" (the original) or "resNFe_v1.01.xsd" (the summary)
  std::string nsu;     // empty when the service left it out
  std::string xml;     // the document, byte for byte as decompressed
};

struct RespostaDistribuicao {
  int tpAmb = 0;  // 0 when the reply has none
  int cStat = 0;
  std::string xMotivo;         // Windows-1252
  std::string ultNSU, maxNSU;  // 15 digits as sent; empty when absent or malformed
  std::vector<DocumentoDistribuido> documentos;
};

// retDistDFeInt wherever it sits: SOAP 1.2, SOAP 1.1 or bare.
// Throws ErroDFe(Comunicacao) when the reply is not XML or has no retDistDFeInt
// with a numeric cStat, ErroDFe(DocumentoInvalido) for a docZip that is not
// base64 of gzip or inflates past kDocumentoMaximo.
RespostaDistribuicao LerRespostaDistribuicao(std::string_view soap);

// The reply's environment (tpAmb) against the request's: throws
// ErroDFe(RespostaDivergente) naming both when they differ or the reply has
// none, followed by `complemento` (Windows-1252).
void ConferirAmbiente(int tpAmbRecebido, Ambiente pedido, std::string_view complemento = {});

// What the summary (resNFe) says that the client acts on.
struct ResumoNFe {
  std::string chave;  // chNFe, as sent
  // dhRecbto, the authorisation: the manifestation deadlines count from it.
  std::optional<std::chrono::system_clock::time_point> autorizacao;
};
// Throws ErroDFe(DocumentoInvalido) when the text is not a resNFe with a chNFe.
ResumoNFe LerResumo(std::string_view xml);

// "AAAA-MM-DDThh:mm:ss" with an offset ("-03:00") or "Z"; nullopt when malformed.
std::optional<std::chrono::system_clock::time_point> InstanteDoServico(std::string_view texto);
