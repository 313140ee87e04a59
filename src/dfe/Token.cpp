/*
 * Opens a certificate held on a PKCS#11 token through libp11 and logs into that token. A pkcs11:
 * URI is parsed into attributes, and a Modulo loads the module and lists its slots. The
 * initialised tokens and certificates that match every given attribute are then narrowed to
 * exactly one holder's certificate. The slot and certificate pointers live inside the module's
 * listing, so a shared SessaoToken that owns the Modulo travels with the Certificado.
 * EntrarNoToken tries the PIN once per session and attaches the matching private key, turning
 * refusals into messages built from PKCS#11 return codes and the token's PIN flags.
 */
#include "dfe/Token.h"

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "util/Win1252.h"

namespace {

// PKCS#11's return values and token flags this layer tells apart (the PKCS#11 standard's numbers).
constexpr unsigned long kCkrPinIncorreto = 0xa0, kCkrPinInvalido = 0xa1, kCkrTamanhoDoPin = 0xa2,
                        kCkrPinBloqueado = 0xa4;
// These bits form the same word that FlagsDoPin builds from libp11's booleans, so SituacaoDaRecusa
// reads both sources alike.
constexpr unsigned long kCkfPoucasTentativas = 1ul << 16, kCkfUltimaTentativa = 1ul << 17, kCkfBloqueado = 1ul << 18;

template <typename... Partes>
[[noreturn]] void Falhar(const Partes&... partes) {
  // Clears OpenSSL's error queue so that stale entries do not reach later operations. The parts
  // are appended in order into one message.
  ERR_clear_error();
  std::string mensagem;
  (mensagem.append(std::string_view(partes)), ...);
  throw ErroDFe(Desfecho::Certificado, mensagem);
}

// A missing token or label gives an empty name instead of dereferencing null.
std::string Rotulo(const PKCS11_TOKEN* token) { return win1252::DeUtf8(token && token->label ? token->label : ""); }

// An empty request matches anything, even a null attribute; otherwise the attribute must exist and
// be equal byte for byte.
bool Igual(const char* valor, const std::string& pedido) { return pedido.empty() || (valor && pedido == valor); }

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a URI value, so "%2F" gives "/". A '%' without two hex digits after it, as in a
// trailing "%2", fails the whole value.
std::optional<std::string> Decodificar(std::string_view texto) {
  std::string s;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '%') {
      s += texto[i];
      continue;
    }
    if (i + 2 >= texto.size()) return std::nullopt;
    const int a = ValorHex(texto[i + 1]), b = ValorHex(texto[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    s += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return s;
}

// Percent-encoded but for RFC 3986's unreserved characters; every byte of `id`.
std::string Codificar(std::string_view valor, bool tudo) {
  // Uses uppercase hex digits. With tudo set, each byte takes three characters, so an id made of
  // bytes 0x01 0xAB becomes "%01%AB".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (char c : valor) {
    const auto b = static_cast<unsigned char>(c);
    if (!tudo && (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~')) {
      s += c;
    } else {
      s += '%';
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
  }
  return s;
}

std::string Pem(X509* x) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // A null BIO and a failed PEM write both end in ErroDFe(Certificado).
  if (!bio || PEM_write_bio_X509(bio.get(), x) != 1) Falhar("Não foi possível ler o certificado do token."_cp);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  // The data points into the BIO's buffer, so it is copied into the string before bio frees it.
  return std::string(dados, static_cast<std::size_t>(n));
}

// The holder's data, or nullopt for a certificate that is no e-CNPJ/e-CPF
// (an authority's, say); `erro` gets why.
std::optional<Certificado> DoTitular(X509* x, std::string* erro = nullptr) {
  // Only ErroDFe is caught. `erro` is overwritten on each failure, so a caller looping over
  // certificates is left with the last reason.
  try {
    return DescreverCertificadoPem(Pem(x));
  } catch (const ErroDFe& e) {
    if (erro) *erro = e.what();
    return std::nullopt;
  }
}

// Owns the libp11 context and its slot listing, and is not copyable because the destructor frees
// both.
struct Modulo {
  PKCS11_CTX* ctx = nullptr;
  PKCS11_SLOT* slots = nullptr;
  unsigned int quantos = 0;

  Modulo() = default;
  Modulo(const Modulo&) = delete;
  Modulo& operator=(const Modulo&) = delete;
  // Slots are released while the context is still loaded, and the context is unloaded before it is
  // freed.
  ~Modulo() {
    if (slots) PKCS11_release_all_slots(ctx, slots, quantos);
    if (ctx) {
      PKCS11_CTX_unload(ctx);
      PKCS11_CTX_free(ctx);
    }
  }

  // On failure it unloads what it loaded and resets both pointers, so the destructor finds nothing
  // to free, and then throws. A module that loads but lists no slots is reported as one that did
  // not list the readers.
  void Carregar(const std::string& modulo) {
    ctx = PKCS11_CTX_new();
    if (!ctx) Falhar("Não foi possível preparar o acesso a tokens (PKCS#11)."_cp);
    const bool carregado = PKCS11_CTX_load(ctx, modulo.c_str()) == 0;
    const bool listado = carregado && PKCS11_enumerate_slots(ctx, &slots, &quantos) == 0;
    if (!listado) {
      if (carregado) PKCS11_CTX_unload(ctx);
      PKCS11_CTX_free(ctx);
      ctx = nullptr;
      slots = nullptr;
      Falhar(carregado ? "O módulo PKCS#11 "_cp : "Não foi possível carregar o módulo PKCS#11 "_cp,
             win1252::DeUtf8(modulo), carregado ? " não listou os leitores"_cp : std::string_view(),
             " (SALVEXA_PKCS11_MODULE).");
    }
  }
};

// The certificates of an initialised token, or none when they cannot be read.
std::vector<PKCS11_CERT*> Certificados(PKCS11_TOKEN* token) {
  // The pointers returned point into libp11's array for this token, and entries without a parsed
  // x509 are left out. A failed enumeration looks the same as a token that holds no certificates.
  PKCS11_CERT* certs = nullptr;
  unsigned int n = 0;
  if (PKCS11_enumerate_certs(token, &certs, &n) != 0) return {};
  std::vector<PKCS11_CERT*> lista;
  for (unsigned int i = 0; i < n; ++i)
    if (certs[i].x509) lista.push_back(&certs[i]);
  return lista;
}

// Example: a token labelled "A B" with no serial, and a certificate with id byte 0x05 and no
// label, give "pkcs11:token=A%20B;id=%05;type=cert". The serial and object appear only when they
// are non-empty.
std::string UriDe(const PKCS11_TOKEN* token, const PKCS11_CERT* cert) {
  std::string uri = "pkcs11:token=" + Codificar(token->label ? token->label : "", false);
  if (token->serialnr && token->serialnr[0]) uri += ";serial=" + Codificar(token->serialnr, false);
  if (cert->id_len > 0)
    uri += ";id=" + Codificar(std::string_view(reinterpret_cast<const char*>(cert->id), cert->id_len), true);
  if (cert->label && cert->label[0]) uri += ";object=" + Codificar(cert->label, false);
  return uri + ";type=cert";
}

bool IdIgual(const unsigned char* id, std::size_t tamanho, const std::string& pedido) {
  // Lengths are compared first, so two empty ids are equal without memcmp ever reading the
  // pointers.
  return tamanho == pedido.size() && (tamanho == 0 || std::memcmp(id, pedido.data(), tamanho) == 0);
}

// The user PIN's flags of the token as libp11 read them, as PKCS#11 bits.
unsigned long FlagsDoPin(const PKCS11_TOKEN* t) {
  return (t->userPinCountLow ? kCkfPoucasTentativas : 0) | (t->userPinFinalTry ? kCkfUltimaTentativa : 0) |
         (t->userPinLocked ? kCkfBloqueado : 0);
}

}  // namespace

// Keeps the Modulo alive while slot and cert point into its listing; Certificado::token holds it
// through a shared_ptr.
class SessaoToken {
 public:
  Modulo modulo;
  PKCS11_SLOT* slot = nullptr;
  PKCS11_CERT* cert = nullptr;
  // Set once and never cleared, because the token counts failed tries toward locking the PIN.
  bool tentou = false;  // a login was tried: never a second one
};

bool EUriPkcs11(std::string_view certificado) {
  return certificado.size() >= 7 &&
         std::equal(certificado.begin(), certificado.begin() + 7,
                    "pkcs11:", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

UriPkcs11 LerUriPkcs11(std::string_view uri) {
  // Messages quote at most 200 bytes of the URI.
  const std::string citada = win1252::DeUtf8(std::string(uri.substr(0, 200)));
  if (!EUriPkcs11(uri)) Falhar("Não é uma URI PKCS#11 (pkcs11:...): "_cp, citada);
  std::string_view resto = uri.substr(7);
  const std::size_t interrogacao = resto.find('?');
  const std::string_view caminho = resto.substr(0, interrogacao);
  // Without a '?' the query is empty; with one, everything after it is split on '&'.
  const std::string_view consulta = interrogacao == std::string_view::npos ? "" : resto.substr(interrogacao + 1);
  UriPkcs11 u;
  // Splits on the separator and skips empty parts, so "token=a;;id=%01" yields two attributes.
  auto partes = [](std::string_view texto, char separador, auto&& cada) {
    while (!texto.empty()) {
      const std::size_t fim = texto.find(separador);
      const std::string_view parte = texto.substr(0, fim);
      if (!parte.empty()) cada(parte);
      texto = fim == std::string_view::npos ? "" : texto.substr(fim + 1);
    }
  };
  partes(caminho, ';', [&](std::string_view parte) {
    const std::size_t igual = parte.find('=');
    const std::string nome(parte.substr(0, igual));
    const auto valor = Decodificar(igual == std::string_view::npos ? "" : parte.substr(igual + 1));
    // An attribute without '=' or with a bad percent escape rejects the whole URI, while "id=" is
    // accepted and decodes to empty.
    if (igual == std::string_view::npos || !valor) Falhar("URI PKCS#11 malformada: "_cp, citada);
    // Path attributes fill UriPkcs11's fields. library-* and slot-* attributes are accepted and
    // ignored, and any other name rejects the URI.
    if (nome == "token")
      u.token = *valor;
    else if (nome == "manufacturer")
      u.fabricante = *valor;
    else if (nome == "model")
      u.modelo = *valor;
    else if (nome == "serial")
      u.serie = *valor;
    else if (nome == "object")
      u.objeto = *valor;
    else if (nome == "id") {
      u.id = *valor;
      // temId tells "no id given" apart from an empty id; with an empty id, only certificates
      // whose id is also empty match.
      u.temId = true;
    } else if (nome == "type") {
      // type=private is accepted as well, but a certificate is still what gets looked up.
      if (*valor != "cert" && *valor != "private")
        Falhar("A URI PKCS#11 deve apontar um certificado (type=cert): "_cp, citada);
    } else if (!nome.starts_with("library-") && !nome.starts_with("slot-"))
      Falhar("Atributo desconhecido na URI PKCS#11: "_cp, win1252::DeUtf8(nome), ".");
  });
  // Query attributes are ignored, except that any pin-* attribute always rejects the URI.
  partes(consulta, '&', [&](std::string_view parte) {
    if (parte.starts_with("pin-"))
      Falhar("A URI PKCS#11 não pode trazer o PIN: ele é pedido pelo programa (ou SALVEXA_CERT_PIN)."_cp);
  });
  return u;
}

std::vector<CertificadoNoToken> ListarCertificadosDosTokens(const std::string& modulo) {
  Modulo m;
  m.Carregar(modulo);
  std::vector<CertificadoNoToken> lista;
  for (unsigned int i = 0; i < m.quantos; ++i) {
    PKCS11_TOKEN* token = m.slots[i].token;
    if (!token || !token->initialized) continue;
    for (PKCS11_CERT* cert : Certificados(token)) {
      // A certificate that DoTitular rejects, such as an authority's, is skipped silently.
      const std::optional<Certificado> c = DoTitular(cert->x509);
      if (!c) continue;
      lista.push_back(
          {c->titular, c->documento, c->cpf, c->validoDesde, c->validoAte, Rotulo(token), UriDe(token, cert)});
    }
  }
  return lista;
}

Certificado AbrirCertificadoDoToken(const std::string& uri, const std::string& modulo,
                                    std::chrono::system_clock::time_point agora) {
  const UriPkcs11 u = LerUriPkcs11(uri);
  auto sessao = std::make_shared<SessaoToken>();
  sessao->modulo.Carregar(modulo);
  const Modulo& m = sessao->modulo;
  // Messages name the token by its requested label, or by its serial when no label was asked.
  const std::string nomeToken = win1252::DeUtf8(u.token.empty() ? u.serie : u.token);
  std::vector<std::pair<PKCS11_SLOT*, PKCS11_CERT*>> achados;
  std::string erroDoTitular;
  // Counts the matching initialised tokens, which tells "no token found" apart from "token without
  // that certificate".
  std::size_t tokens = 0;
  for (unsigned int i = 0; i < m.quantos; ++i) {
    PKCS11_TOKEN* t = m.slots[i].token;
    if (!t || !t->initialized || !Igual(t->label, u.token) || !Igual(t->manufacturer, u.fabricante) ||
        !Igual(t->model, u.modelo) || !Igual(t->serialnr, u.serie))
      continue;
    ++tokens;
    // Certificates are filtered by object label and by id when one is given. A match is kept only
    // if DoTitular accepts it; a rejection is left in erroDoTitular, and a later one overwrites
    // it.
    for (PKCS11_CERT* cert : Certificados(t)) {
      if (!Igual(cert->label, u.objeto) || (u.temId && !IdIgual(cert->id, cert->id_len, u.id))) continue;
      // An authority's certificate kept on the token is not the holder's.
      if (DoTitular(cert->x509, &erroDoTitular)) achados.emplace_back(&m.slots[i], cert);
    }
  }
  if (tokens == 0)
    Falhar("Nenhum token ", nomeToken.empty() ? "" : "\"" + nomeToken + "\" ",
           "encontrado: confira se está conectado e se o módulo PKCS#11 ("_cp, win1252::DeUtf8(modulo),
           ") é o dele."_cp);
  // This applies when some certificate was rejected as not the holder's and none was accepted;
  // that reason is more precise than "not found".
  if (achados.empty() && !erroDoTitular.empty()) Falhar(erroDoTitular);
  if (achados.empty())
    Falhar("O token ", nomeToken.empty() ? "" : "\"" + nomeToken + "\" ", "não tem o certificado "_cp,
           u.objeto.empty() ? "pedido" : "\"" + win1252::DeUtf8(u.objeto) + "\"",
           " (salvexa-dfe --listar-certificados mostra os que há)."_cp);
  // Two matches are refused rather than picking one, for instance two tokens with the same label
  // and no serial in the URI.
  if (achados.size() > 1)
    Falhar("A URI ", win1252::DeUtf8(uri), " aponta ", std::to_string(achados.size()),
           " certificados; escolha um (salvexa-dfe --listar-certificados)."_cp);
  sessao->slot = achados[0].first;
  sessao->cert = achados[0].second;

  // This cannot be nullopt, because the same certificate already passed DoTitular in the loop.
  Certificado c = *DoTitular(sessao->cert->x509);
  ConferirValidade(c, Rotulo(sessao->slot->token), agora);
  // A token that is already locked is refused before any PIN is sent, with the same message a
  // locked-PIN refusal gives.
  if (sessao->slot->token->userPinLocked)
    Falhar(MensagemPinRecusado(Rotulo(sessao->slot->token), SituacaoDaRecusa(kCkrPinBloqueado, kCkfBloqueado)),
           " Nenhum PIN foi tentado.");
  // The session moves into the Certificado, which keeps the module loaded for EntrarNoToken.
  c.token = std::move(sessao);
  return c;
}

std::string RotuloDoToken(const SessaoToken& sessao) { return Rotulo(sessao.slot->token); }

// When secureLogin is set the reader has its own PIN pad, so EntrarNoToken passes a null PIN.
bool PinNoLeitor(const SessaoToken& sessao) { return sessao.slot->token->secureLogin; }

void EntrarNoToken(Certificado& certificado, const std::string& pin) {
  SessaoToken& sessao = *certificado.token;
  if (sessao.tentou) Falhar("O PIN do token já foi tentado nesta execução."_cp);
  // Set before the login call, so even a throw during the login rules out a second try on this
  // session.
  sessao.tentou = true;
  PKCS11_TOKEN* token = sessao.slot->token;
  const std::string rotulo = Rotulo(token);
  bool recusado = false;
  unsigned long codigo = 0;  // PKCS#11's, when libp11 tells it
  ERR_clear_error();
  if (PKCS11_login(sessao.slot, 0, PinNoLeitor(sessao) ? nullptr : pin.c_str()) != 0) {
    recusado = true;
    const unsigned long erro = ERR_peek_last_error();
    // The PKCS#11 return code is taken only when the last OpenSSL error comes from libp11's CKR
    // library; otherwise codigo stays 0.
    if (ERR_GET_LIB(erro) == ERR_get_CKR_code()) codigo = static_cast<unsigned long>(ERR_GET_REASON(erro));
  }
  if (recusado) {
    // The flags as the token tells them now, after this try.
    unsigned long flags = 0;
    PKCS11_SLOT* slots = nullptr;
    unsigned int n = 0;
    const unsigned long id = PKCS11_get_slotid_from_slot(sessao.slot);
    // The flags come from a fresh listing, matched to the session's slot by slot id, and that
    // listing is released here. If the listing fails, the flags stay 0.
    if (PKCS11_enumerate_slots(sessao.modulo.ctx, &slots, &n) == 0) {
      for (unsigned int i = 0; i < n; ++i)
        if (PKCS11_get_slotid_from_slot(&slots[i]) == id && slots[i].token) flags = FlagsDoPin(slots[i].token);
      PKCS11_release_all_slots(sessao.modulo.ctx, slots, n);
    }
    Falhar(MensagemPinRecusado(rotulo, SituacaoDaRecusa(codigo, flags)));
  }

  PKCS11_KEY* chaves = nullptr;
  unsigned int n = 0;
  if (PKCS11_enumerate_keys(token, &chaves, &n) != 0) n = 0;
  const PKCS11_CERT* cert = sessao.cert;
  PKCS11_KEY* escolhida = nullptr;
  // First choice: a private key whose id equals the certificate's non-empty id.
  for (unsigned int i = 0; i < n && !escolhida; ++i)
    if (chaves[i].isPrivate && cert->id_len > 0 &&
        IdIgual(chaves[i].id, chaves[i].id_len, std::string(reinterpret_cast<const char*>(cert->id), cert->id_len)))
      escolhida = &chaves[i];
  // Without a shared id, the key whose public half is the certificate's.
  for (unsigned int i = 0; i < n && !escolhida; ++i) {
    if (!chaves[i].isPrivate) continue;
    EVP_PKEY* k = PKCS11_get_private_key(&chaves[i]);
    if (k && EVP_PKEY_eq(k, X509_get0_pubkey(cert->x509)) == 1) escolhida = &chaves[i];
  }
  // Whichever loop chose it, the key must match the certificate's public key. Having no private
  // key and having one that does not match give the same error.
  EVP_PKEY* chave = escolhida ? PKCS11_get_private_key(escolhida) : nullptr;
  // A reference of the certificate's own: the token's session outlives it (Certificado's order).
  if (!chave || EVP_PKEY_eq(chave, X509_get0_pubkey(cert->x509)) != 1 || EVP_PKEY_up_ref(chave) != 1)
    Falhar("O token \"", rotulo, "\" não tem a chave privada do certificado."_cp);
  certificado.chave = ChavePrivada(chave);
  // Clears whatever the key search left in OpenSSL's error queue.
  ERR_clear_error();
}

// Example: codigo 0xa0 with the last-try bit gives incorreto and ultimaTentativa. Codigo 0 with no
// flags sets none of the four, which MensagemPinRecusado reports as an unexplained refusal.
SituacaoPin SituacaoDaRecusa(unsigned long codigo, unsigned long flags) {
  SituacaoPin s;
  s.codigo = codigo;
  s.incorreto = codigo == kCkrPinIncorreto || codigo == kCkrPinInvalido || codigo == kCkrTamanhoDoPin;
  s.bloqueado = codigo == kCkrPinBloqueado || (flags & kCkfBloqueado);
  s.ultimaTentativa = flags & kCkfUltimaTentativa;
  s.poucasTentativas = flags & kCkfPoucasTentativas;
  return s;
}

// A refusal that is neither an incorrect PIN nor a lock gets the generic message, with the code in
// hex or "desconhecido" when it is 0. A lock outranks an incorrect PIN, and a last try outranks a
// warning of few tries left.
std::string MensagemPinRecusado(const std::string& rotulo, const SituacaoPin& s) {
  const std::string token = "do token \"" + rotulo + "\"";
  if (!s.incorreto && !s.bloqueado) {
    char codigo[48] = "desconhecido";
    if (s.codigo != 0) std::snprintf(codigo, sizeof codigo, "0x%lx", s.codigo);
    return "O token \"" + rotulo + "\" recusou a entrada (erro PKCS#11 " + codigo + ").";
  }
  if (s.bloqueado)
    return "O PIN " + token + std::string(" está bloqueado: desbloqueie-o com o PUK na ferramenta do fabricante."_cp);
  std::string m = "PIN incorreto " + token + ".";
  if (s.ultimaTentativa)
    m += std::string(" Resta uma única tentativa antes do bloqueio: confira o PIN antes de tentar de novo."_cp);
  else if (s.poucasTentativas)
    m += std::string(" O token avisa que restam poucas tentativas antes do bloqueio."_cp);
  return m + std::string(" O programa não tenta de novo sozinho."_cp);
}
