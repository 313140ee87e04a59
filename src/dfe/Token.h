#pragma once
// Certificates whose key lives on a token or smart card (A3), reached through
// a PKCS#11 module with libp11. The key never leaves the token: what the
// program gets is an OpenSSL key object whose operations run on the token.
// The modules may write on the standard error at any call: a program whose
// standard error is read keeps it with ErroPadraoReservado (ErroPadrao.h).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Certificado;

// The module when SALVEXA_PKCS11_MODULE is not set: p11-kit's proxy, which
// reaches every module configured on the machine.
inline constexpr const char* kModuloPkcs11Padrao = "p11-kit-proxy.so";

// Whether `certificado` names a certificate on a token (an RFC 7512 URI).
bool EUriPkcs11(std::string_view certificado);

// What a pkcs11: URI says, decoded (UTF-8); an attribute not given is empty.
struct UriPkcs11 {
  std::string token, fabricante, modelo, serie, objeto, id;
  bool temId = false;  // `id` was given (it may be empty bytes)
};

// Throws ErroDFe(Certificado) for a malformed URI, an attribute this program
// does not know, or a PIN written in it (pin-value, pin-source: the PIN is
// always asked).
UriPkcs11 LerUriPkcs11(std::string_view uri);

// One certificate on a token, as listed for a person to choose from.
struct CertificadoNoToken {
  std::string titular;  // Windows-1252
  std::string documento;
  bool cpf = false;
  std::chrono::system_clock::time_point validoDesde, validoAte;
  std::string token;  // the token's label (Windows-1252)
  std::string uri;    // pkcs11:token=...;id=...;object=... naming it
};

// The certificates that carry a CNPJ/CPF on the initialised tokens the module
// reaches (uninitialised ones are skipped: listing them can hang). Throws
// ErroDFe(Certificado) when the module cannot be loaded.
std::vector<CertificadoNoToken> ListarCertificadosDosTokens(const std::string& modulo);

// The module loaded, the token found, and, after EntrarNoToken, its session
// logged in. Shared by the copies of the certificate that uses it.
class SessaoToken;

// Loads the module, finds the token and the certificate the URI names and
// reads the holder's data as from a file (`token` set, no key); no PIN yet, no login. Throws
// ErroDFe(Certificado) with a message of its own for a module that does not
// load, no such token (absent), a token without that certificate, a URI that
// names several, a certificate without CNPJ/CPF, expired at `agora` or not yet
// valid, a locked PIN.
Certificado AbrirCertificadoDoToken(const std::string& uri, const std::string& modulo,
                                    std::chrono::system_clock::time_point agora);

// The token's label (Windows-1252), for the PIN's question.
std::string RotuloDoToken(const SessaoToken& sessao);
// Whether the PIN is typed on the reader itself (protected authentication path).
bool PinNoLeitor(const SessaoToken& sessao);

// Logs in once with `pin` (ignored when the PIN is typed on the reader) and
// gives the certificate its key: `certificado.chave`, whose operations run on
// the token. Never tries again by itself. Throws ErroDFe(Certificado): wrong
// PIN (saying what the token reports of the tries left), PIN locked, no key
// for the certificate.
void EntrarNoToken(Certificado& certificado, const std::string& pin);

// What a refused login means.
struct SituacaoPin {
  unsigned long codigo = 0;                                // PKCS#11's return value of the login (0: not told)
  bool incorreto = false;                                  // CKR_PIN_INCORRECT (or CKR_PIN_INVALID, CKR_PIN_LEN_RANGE)
  bool bloqueado = false;                                  // CKR_PIN_LOCKED or the flag CKF_USER_PIN_LOCKED
  bool ultimaTentativa = false, poucasTentativas = false;  // CKF_USER_PIN_FINAL_TRY / _COUNT_LOW
};

// From the login's return value and the token's flags (CK_TOKEN_INFO's, read after the try).
SituacaoPin SituacaoDaRecusa(unsigned long codigo, unsigned long flags);

// The message of a refused login, for the token `rotulo`.
std::string MensagemPinRecusado(const std::string& rotulo, const SituacaoPin& situacao);
