#pragma once
// The issuer's signature of an NF-e, checked before the original is saved.

#include <filesystem>
#include <functional>
#include <string>

// Fetches a certificate named by an Authority Information Access (plain http,
// small, quick); throws ErroDFe(Comunicacao) saying why it could not.
using BuscarCertificado = std::function<std::string(const std::string& url)>;

// What the signer's chain may be built from besides the ICP-Brasil roots and
// ACs shipped with the program.
struct ConfiancaDoEmitente {
  std::string caExtra;          // a PEM file of further trusted roots (SALVEXA_CA), or empty
  std::filesystem::path cache;  // ACs fetched before, kept for later runs; empty: none kept
  BuscarCertificado buscar;     // the fetch of an AC the program lacks; empty: none fetched
};

// The bytes are the ones the holder of the certificate the document carries
// signed: `xml` is an nfeProc or NFe whose single infNFe has Id "NFe"+chave,
// signed by an enveloped XML-DSig signature (RSA-SHA1 or RSA-SHA256, C14N)
// whose one Reference points at that Id; the digest and the signature value
// must verify with the X509Certificate the document carries. Who that holder
// is, is not asked here. Throws ErroDFe(DocumentoInvalido) saying what failed.
void ConferirAssinatura(const std::string& xml, const std::string& chave);

// The original as the service sends it, proven to be the issuer's and
// authorised: an nfeProc holding one NFe (infNFe, the signature, an optional
// infNFeSupl) and one protNFe (infProt, an optional signature) and nothing
// else; ConferirAssinatura; the protocol of the same key, its digVal equal to
// the signature's DigestValue; the signer's CNPJ base (or CPF) the issuer's as
// the key names it; its certificate chaining, at the protocol's dhRecbto, to
// an ICP-Brasil root shipped with the program or to a root of `caExtra`
// (through the shipped ACs, the cached ones, the ones the signature carries,
// or one fetched from the Authority Information Access and then cached); and
// the protocol's cStat authorising (100, 150, 120). Throws ErroDFe:
// DocumentoInvalido (shape, signature, digVal, protocol), NaoAutorizada
// (cStat), AssinanteNaoConfiavel (another CNPJ, a chain to another root, a
// certificate not valid at that time, a broken chain), CadeiaDesconhecida (no
// chain can be built from what the program knows or fetches).
void ConferirOriginal(const std::string& xml, const std::string& chave, const ConfiancaDoEmitente& confianca);
