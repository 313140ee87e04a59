/*
 * Opens an A1 certificate (PKCS#12 file plus password) and describes the PEM and DER certificates
 * given to it: the holder's common name, validity, CNPJ or CPF, and the certificate in PEM and
 * DER. CarregarCertificado reads the file with LerArquivo, decodes it while ContextoLegado makes a
 * private context with the legacy provider the thread's default, checks the MAC and parses, then
 * checks that key and certificate match. Descrever and ConferirValidade follow. ParaContextoGlobal
 * then re-creates the key in OpenSSL's global context before that private context is freed. Every
 * failure goes through Falhar, which throws ErroDFe(Desfecho::Certificado).
 */
#include "dfe/Certificado.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "dfe/Desfecho.h"
#include "dfe/PosseOpenSSL.h"
#include "dfe/Segredos.h"
#include "dfe/Xml.h"
#include "util/Win1252.h"
#include "util/kxnAuxiliar.h"

namespace {

using posse::Liberar;
using posse::Pilha;
using posse::X509Ptr;
using Contexto = std::unique_ptr<OSSL_LIB_CTX, Liberar<OSSL_LIB_CTX_free>>;
using Provedor = std::unique_ptr<OSSL_PROVIDER, Liberar<OSSL_PROVIDER_unload>>;
using Bio = std::unique_ptr<BIO, Liberar<BIO_free_all>>;
using Pkcs12 = std::unique_ptr<PKCS12, Liberar<PKCS12_free>>;
using Chave = std::unique_ptr<EVP_PKEY, Liberar<EVP_PKEY_free>>;
using Nomes = std::unique_ptr<GENERAL_NAMES, Liberar<GENERAL_NAMES_free>>;

// The message is the parts one after the other (Windows-1252).
template <typename... Partes>
[[noreturn]] void Falhar(const Partes&... partes) {
  // The queue is emptied so that errors left by a failed call do not show up in
  // ERR_peek_last_error later on this thread.
  ERR_clear_error();
  std::string mensagem;
  (mensagem.append(std::string_view(partes)), ...);
  throw ErroDFe(Desfecho::Certificado, mensagem);
}

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) {
    // errno is taken at once, before the string conversions below can overwrite it.
    const int erro = errno;
    Falhar("Não foi possível abrir o arquivo do certificado "_cp, win1252::DeUtf8(caminho), ": ",
           win1252::DeUtf8(std::strerror(erro)), ".");
  }
  // Read in one piece: a growing buffer would leave copies of the sealed key behind.
  f.seekg(0, std::ios::end);
  const std::streamoff tamanho = f.tellg();
  f.seekg(0);
  // tellg gives -1 on failure; the cap is 64 << 20 = 67,108,864 bytes (64 MiB).
  if (tamanho < 0 || tamanho > (64 << 20))
    Falhar("Não foi possível ler o arquivo do certificado "_cp, win1252::DeUtf8(caminho), ".");
  std::string conteudo(static_cast<std::size_t>(tamanho), '\0');
  if (!f.read(conteudo.data(), tamanho)) {
    // The buffer dies during unwinding, outside the caller's ApagarAoSair, so it is handed to
    // Apagar here before the throw.
    Apagar(conteudo);
    Falhar("Não foi possível ler o arquivo do certificado "_cp, win1252::DeUtf8(caminho), ".");
  }
  return conteudo;
}

// The legacy encryptions (RC2-40, DES) live in OpenSSL 3's legacy provider.
// It is loaded into a library context of this load alone, made the thread's
// default while the file is decoded, so the rest of the program keeps OpenSSL's
// defaults.
class ContextoLegado {
 public:
  ContextoLegado() : contexto_(OSSL_LIB_CTX_new()) {
    if (!contexto_) Falhar("Não foi possível preparar o OpenSSL para ler o certificado."_cp);
    // A fresh library context falls back to the default provider only if no provider was loaded
    // explicitly; loading legacy alone would leave out the modern algorithms of current PFX files.
    padrao_.reset(OSSL_PROVIDER_load(contexto_.get(), "default"));
    legado_.reset(OSSL_PROVIDER_load(contexto_.get(), "legacy"));  // absent: modern files still load
    // The thread's previous default context is kept so the destructor can put it back.
    anterior_ = OSSL_LIB_CTX_set0_default(contexto_.get());
  }
  // The body runs before the members are destroyed, so the old default is back in place before the
  // providers unload and the context is freed.
  ~ContextoLegado() { OSSL_LIB_CTX_set0_default(anterior_); }
  ContextoLegado(const ContextoLegado&) = delete;
  ContextoLegado& operator=(const ContextoLegado&) = delete;
  // Used when parsing fails, to blame the cipher if the legacy provider could not be loaded.
  bool temLegado() const { return legado_ != nullptr; }

 private:
  Contexto contexto_;
  Provedor padrao_, legado_;
  OSSL_LIB_CTX* anterior_ = nullptr;
};

// `escrever` is a PEM writer such as PEM_write_bio_X509; memory BIO data is not NUL-terminated, so
// the length comes from BIO_get_mem_data.
std::string Pem(int (*escrever)(BIO*, const X509*), X509* x) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || escrever(bio.get(), x) != 1) Falhar("Não foi possível exportar o certificado."_cp);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return std::string(dados, static_cast<std::size_t>(n));
}

// The key read in the legacy context, moved to OpenSSL's global one so that it
// outlives this load's context; the transient DER copy is cleansed.
ChavePrivada ParaContextoGlobal(EVP_PKEY* chave) {
  unsigned char* der = nullptr;
  // The key is tied to the context it was decoded in, which is freed when ContextoLegado goes, so
  // it is serialised and read back into the global default.
  const int n = i2d_PrivateKey(chave, &der);
  if (n <= 0) Falhar("Não foi possível preparar a chave privada do certificado."_cp);
  const unsigned char* p = der;
  EVP_PKEY* global = d2i_AutoPrivateKey_ex(nullptr, &p, n, OSSL_LIB_CTX_get0_global_default(), nullptr);
  // The DER is zeroed and freed whether or not the re-read worked; `p` was advanced by d2i, so the
  // original pointer is the one freed.
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  if (!global) Falhar("Não foi possível preparar a chave privada do certificado."_cp);
  return ChavePrivada(global);
}

std::chrono::system_clock::time_point Instante(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) Falhar("O certificado traz uma data de validade ilegível."_cp);
  // timegm reads the broken-down time as UTC, as certificate times are; mktime would apply the
  // local zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string Data(std::chrono::system_clock::time_point instante) {
  const std::time_t t = std::chrono::system_clock::to_time_t(instante);
  std::tm tm{};
  // UTC again, matching Instante; "31/12/2025" plus its terminator fits in 16 bytes.
  gmtime_r(&t, &tm);
  char texto[16];
  std::strftime(texto, sizeof texto, "%d/%m/%Y", &tm);
  return texto;
}

std::string Titular(X509* cert) {
  X509_NAME* nome = X509_get_subject_name(cert);
  // Only the first common name is read; no CN gives an empty titular, and ConferirValidade then
  // names the file instead.
  const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i < 0) return "";
  unsigned char* utf8 = nullptr;
  // Converts any ASN.1 string type to a newly allocated UTF-8 buffer; a negative length means
  // failure and nothing to free.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
  if (n < 0) return "";
  std::string texto(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return win1252::DeUtf8(texto);
}

// The value of an otherName as text: ICP-Brasil certificates carry it as an
// OCTET STRING; the string types are accepted too.
std::string ValorOutroNome(const ASN1_TYPE* valor) {
  if (!valor) return "";
  switch (valor->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING: {
      const ASN1_STRING* s = valor->value.asn1_string;
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
    default:
      return "";
  }
}

// An empty string is rejected, not counted as all digits.
bool SoDigitos(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

struct Documento {
  std::string numero;
  bool cpf = false;
};

// CNPJ from otherName 2.16.76.1.3.3; else the CPF of an e-CPF, otherName
// 2.16.76.1.3.1 = birth date (DDMMAAAA) followed by the CPF.
Documento DocumentoDoTitular(X509* cert) {
  Nomes nomes(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  std::string cnpj, cpf;
  bool cnpjMalformado = false, cpfMalformado = false;
  // `nomes` is null when there is no subject alternative name; the loop is then skipped and the
  // final Falhar reports neither document.
  for (int i = 0; nomes && i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
    if (nome->type != GEN_OTHERNAME) continue;
    char oid[64];
    // no_name = 1 gives the dotted numeric OID, so the comparisons below do not depend on OpenSSL
    // knowing the OID's name.
    if (OBJ_obj2txt(oid, sizeof oid, nome->d.otherName->type_id, 1) <= 0) continue;
    const std::string valor = ValorOutroNome(nome->d.otherName->value);
    if (std::strcmp(oid, "2.16.76.1.3.3") == 0) {
      // Kept as characters: an alphanumeric CNPJ has capitals in its first 12.
      std::string maiusculo = valor;
      // Only ASCII lowercase letters are raised; digits and other bytes pass unchanged.
      for (char& c : maiusculo)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (dfexml::DocumentoBemFormado(maiusculo, false) && ConferirCNPJ(maiusculo))
        cnpj = maiusculo;
      else
        cnpjMalformado = true;
    } else if (std::strcmp(oid, "2.16.76.1.3.1") == 0) {
      // The first 19 characters must be digits: 8 of birth date, then 11 of CPF, so "01021980" +
      // "12345678909" gives cpf "12345678909"; anything after position 19 is ignored.
      if (valor.size() >= 19 && SoDigitos(valor.substr(0, 19)))
        cpf = valor.substr(8, 11);
      else
        cpfMalformado = true;
    }
  }
  // A valid CNPJ wins over a CPF; malformed entries only cause a failure when no valid one was
  // found.
  if (!cnpj.empty()) return {cnpj, false};
  if (!cpf.empty()) return {cpf, true};
  if (cnpjMalformado || cpfMalformado)
    Falhar("O CNPJ/CPF no certificado está malformado (nome alternativo 2.16.76.1.3.3 ou 2.16.76.1.3.1)."_cp);
  Falhar(
      "O certificado não traz CNPJ nem CPF no nome alternativo (2.16.76.1.3.3 ou 2.16.76.1.3.1): não é um "
      "e-CNPJ nem um e-CPF."_cp);
}

// The holder's data, without the key.
Certificado Descrever(X509* cert) {
  Certificado c;
  c.titular = Titular(cert);
  c.validoDesde = Instante(X509_get0_notBefore(cert));
  c.validoAte = Instante(X509_get0_notAfter(cert));
  const Documento doc = DocumentoDoTitular(cert);
  c.documento = doc.numero;
  c.cpf = doc.cpf;
  // Both encodings are kept, since callers may need either form.
  c.certificadoPem = Pem(PEM_write_bio_X509, cert);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) Falhar("Não foi possível exportar o certificado."_cp);
  c.certificadoDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return c;
}

}  // namespace

// Defined here, where EVP_PKEY (struct evp_pkey_st) is a complete type from the OpenSSL headers.
void ChavePrivada::Liberar::operator()(evp_pkey_st* chave) const { EVP_PKEY_free(chave); }

ChavePrivada::ChavePrivada(const ChavePrivada& outra) {
  // A copy shares the same key by raising its reference count; if up_ref fails the copy is left
  // empty.
  if (outra.chave_ && EVP_PKEY_up_ref(outra.chave_.get()) == 1) chave_.reset(outra.chave_.get());
}

ChavePrivada& ChavePrivada::operator=(const ChavePrivada& outra) {
  // Assigns from a temporary copy, so the reference taken by the copy constructor is the one kept.
  if (this != &outra) *this = ChavePrivada(outra);
  return *this;
}

// No password callback is given, so encrypted PEM keys yield an empty ChavePrivada rather than a
// prompt; errors are cleared so that failure leaves nothing queued.
ChavePrivada LerChavePem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* chave = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  return ChavePrivada(chave);
}

Certificado DescreverCertificadoPem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) Falhar("O texto dado não é um certificado PEM."_cp);
  return Descrever(cert.get());
}

Certificado DescreverCertificadoDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) Falhar("O texto dado não é um certificado DER."_cp);
  return Descrever(cert.get());
}

Certificado CarregarCertificado(const std::string& arquivoPfx, const std::string& senha,
                                std::chrono::system_clock::time_point agora) {
  std::string conteudo = LerArquivo(arquivoPfx);
  // The file holds the key, sealed by the password: no copy of it stays behind.
  struct ApagarAoSair {
    std::string& s;
    ~ApagarAoSair() { Apagar(s); }
  } apagar{conteudo};
  const std::string nomeArquivo = win1252::DeUtf8(arquivoPfx);
  // Declared first, so that the objects made in it go before it does.
  ContextoLegado contexto;
  X509Ptr cert;
  Chave chave;
  Pilha cadeia;
  {
    ERR_clear_error();
    Bio entrada(BIO_new_mem_buf(conteudo.data(), static_cast<int>(conteudo.size())));
    // Decoded while the legacy context is the thread's default, so old encryptions can be read.
    Pkcs12 p12(entrada ? d2i_PKCS12_bio(entrada.get(), nullptr) : nullptr);
    if (!p12) Falhar("O arquivo "_cp, nomeArquivo, " não é um certificado A1 (PKCS#12, .pfx ou .p12)."_cp);
    const char* s = senha.c_str();
    if (PKCS12_mac_present(p12.get())) {
      // An empty password may have been stored as none at all.
      if (PKCS12_verify_mac(p12.get(), s, -1) != 1) {
        // A wrong non-empty password fails at once; an empty one is retried as no password, and if
        // that passes, `s` becomes null so PKCS12_parse uses the same form.
        if (!senha.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1)
          Falhar("Senha incorreta para o certificado "_cp, nomeArquivo, ".");
        s = nullptr;
      }
    }
    EVP_PKEY* k = nullptr;
    X509* x = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // On success the key, certificate and extra certificates are newly allocated and handed to the
    // owners below.
    if (PKCS12_parse(p12.get(), s, &k, &x, &ca) != 1) {
      const unsigned long erro = ERR_peek_last_error();
      // The failure is put down to the cipher when OpenSSL reports it unsupported or the legacy
      // provider is missing.
      const bool algoritmo = ERR_GET_REASON(erro) == ERR_R_UNSUPPORTED || !contexto.temLegado();
      Falhar("Não foi possível abrir o certificado "_cp, nomeArquivo,
             algoritmo ? ": cifra não suportada por este OpenSSL."_cp : std::string_view("."));
    }
    chave.reset(k);
    cert.reset(x);
    cadeia.reset(ca);
  }
  // Without a key the certificate lands among the authorities: say what is missing.
  if (!chave) Falhar("O arquivo "_cp, nomeArquivo, " não contém a chave privada do certificado."_cp);
  if (!cert) Falhar("O arquivo "_cp, nomeArquivo, " não contém certificado."_cp);
  // Checks that the certificate's public key matches the private key, so a file with a stray key
  // is rejected.
  if (X509_check_private_key(cert.get(), chave.get()) != 1)
    Falhar("A chave privada do arquivo "_cp, nomeArquivo, " não corresponde ao certificado."_cp);

  Certificado c = Descrever(cert.get());
  // Checked before the key is moved, so an expired or not-yet-valid certificate fails without the
  // key ever reaching the global context.
  ConferirValidade(c, nomeArquivo, agora);
  c.chave = ParaContextoGlobal(chave.get());
  // The other certificates in the file are appended as concatenated PEM; cadeiaPem stays empty
  // when there are none.
  for (int i = 0; cadeia && i < sk_X509_num(cadeia.get()); ++i)
    c.cadeiaPem += Pem(PEM_write_bio_X509, sk_X509_value(cadeia.get(), i));
  return c;
}

void ConferirValidade(const Certificado& c, const std::string& quem, std::chrono::system_clock::time_point agora) {
  const std::string& nome = c.titular.empty() ? quem : c.titular;
  // The bounds are inclusive: `agora` equal to validoAte or validoDesde passes.
  if (agora > c.validoAte) Falhar("O certificado de "_cp, nome, " venceu em ", Data(c.validoAte), ".");
  if (agora < c.validoDesde) Falhar("O certificado de "_cp, nome, " só vale a partir de "_cp, Data(c.validoDesde), ".");
}
