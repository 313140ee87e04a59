#pragma once
// The company's certificate: an A1 (a PKCS#12 file and its password) or an A3
// (the key on a token, see Token.h).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class SessaoToken;
struct evp_pkey_st;  // OpenSSL's EVP_PKEY

// The private key as OpenSSL's key object, never as text: read from the
// PKCS#12 file here, and the same type for a key that lives elsewhere (a
// token), so that nothing that signs or connects needs the key's bytes.
// Copies share the one object (OpenSSL's reference count).
class ChavePrivada {
 public:
  ChavePrivada() = default;
  explicit ChavePrivada(evp_pkey_st* adotada) : chave_(adotada) {}  // takes the caller's reference
  ChavePrivada(const ChavePrivada& outra);
  ChavePrivada& operator=(const ChavePrivada& outra);
  ChavePrivada(ChavePrivada&&) noexcept = default;
  ChavePrivada& operator=(ChavePrivada&&) noexcept = default;
  evp_pkey_st* get() const { return chave_.get(); }
  explicit operator bool() const { return chave_ != nullptr; }

 private:
  struct Liberar {
    void operator()(evp_pkey_st* chave) const;
  };
  std::unique_ptr<evp_pkey_st, Liberar> chave_;
};

// A key from unencrypted PEM text (tests, tools); an empty key when the text is none.
ChavePrivada LerChavePem(std::string_view pem);

struct Certificado {
  std::string documento;  // the CNPJ (14 characters, capitals allowed in the first 12) or an e-CPF's CPF (11 digits)
  bool cpf = false;
  std::string titular;  // the subject's common name, for messages only (Windows-1252)
  std::chrono::system_clock::time_point validoDesde, validoAte;
  std::string certificadoPem, certificadoDer;
  // An A3: the token the key lives on, kept while the key is (declared before it, so it goes after it).
  std::shared_ptr<SessaoToken> token;
  ChavePrivada chave;     // an A3's once logged in (EntrarNoToken)
  std::string cadeiaPem;  // the authorities the file carries besides the certificate, sent along in the handshake
};

// Reads the PKCS#12 file, also one made with the legacy encryption of older
// issuers (RC2-40). The CNPJ comes from the subject alternative name (otherName
// 2.16.76.1.3.3), an e-CPF's CPF from otherName 2.16.76.1.3.1 (after the birth
// date); never from the common name. Throws ErroDFe(Certificado) with a message
// of its own for an unreadable file, a wrong password, a file that holds no
// certificate or no key, a certificate expired at `agora` or not yet valid, and
// one without CNPJ/CPF.
Certificado CarregarCertificado(const std::string& arquivoPfx, const std::string& senha,
                                std::chrono::system_clock::time_point agora);

// What a PEM certificate says of its holder: documento, cpf, titular, validoDesde, validoAte,
// certificadoPem and certificadoDer (no key, no date check). Throws
// ErroDFe(Certificado) for text that is no certificate or one without CNPJ/CPF.
Certificado DescreverCertificadoPem(std::string_view pem);
// The same for a DER certificate.
Certificado DescreverCertificadoDer(std::string_view der);

// Throws ErroDFe(Certificado) when the certificate is expired at `agora` or
// not yet valid; `quem` names it when it has no holder's name.
void ConferirValidade(const Certificado& certificado, const std::string& quem,
                      std::chrono::system_clock::time_point agora);
