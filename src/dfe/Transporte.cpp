/*
 * Sends SOAP requests over HTTPS with libcurl and fetches issuer certificates over plain HTTP,
 * turning every failure into an ErroDFe(Comunicacao) whose message says what to check. Each
 * request has one Troca, shared by curl's write callback Receber, which caps the reply size, and
 * by the TLS hooks. PrepararTls, which curl calls on the new OpenSSL context, loads the client
 * certificate and key, adds the shipped and extra roots, and stores the Troca in the context.
 * ObservarTls finds it there and records the server's alert and whether the handshake finished.
 * After curl_easy_perform, PostarSoap reads those flags to tell a refused company certificate from
 * other connection failures.
 */
#include "dfe/Transporte.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "dfe/Certificado.h"
#include "dfe/Desfecho.h"
#include "dfe/Xml.h"
#include "util/Win1252.h"

namespace {

// The message is the parts one after the other (Windows-1252).
template <typename... Partes>
[[noreturn]] void Falhar(const Partes&... partes) {
  // Each part must convert to std::string_view; they are appended in order with no separator, so
  // callers supply their own spaces and punctuation.
  std::string mensagem;
  (mensagem.append(std::string_view(partes)), ...);
  throw ErroDFe(Desfecho::Comunicacao, mensagem);
}

// Deleter for both libcurl handle types, so unique_ptr frees them on every path, including the
// exceptions Falhar throws.
struct LiberarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks share with the request.
struct Troca {
  // The reply body as it arrives; maximo is its ceiling in bytes, and excedeu records that Receber
  // stopped the transfer for passing it.
  std::string resposta;
  std::size_t maximo = 0;
  bool excedeu = false;
  std::string raizesExtras;  // PEM: the shipped roots and caExtra
  // Set when PrepararTls could parse no root at all from raizesExtras.
  bool raizesInvalidas = false;
  const Certificado* cliente = nullptr;  // the certificate and key shown to the server
  // Set when the client certificate or key could not be loaded into the TLS context.
  bool clienteRecusado = false;
  // What the TLS layer saw: the server's alert, if it sent one, and whether
  // the handshake was through (our certificate sent) before the failure.
  std::string alerta;
  bool apertoConcluido = false;
};

// Where the TLS callbacks find the request's Troca.
int IndiceTroca() {
  // Allocated once as a function-local static, so every context stores and reads its Troca under
  // the same slot.
  static const int indice = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return indice;
}

void ObservarTls(const SSL* ssl, int onde, int valor) {
  // Returns early for a context without a Troca, so only contexts prepared by PrepararTls are
  // observed.
  auto* troca = static_cast<Troca*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), IndiceTroca()));
  if (!troca) return;
  if (onde & SSL_CB_HANDSHAKE_DONE) troca->apertoConcluido = true;
  // Keeps only the first alert read; later alerts do not overwrite it.
  if ((onde & SSL_CB_READ_ALERT) && troca->alerta.empty()) troca->alerta = SSL_alert_desc_string_long(valor);
}

// The client's certificate, the authorities it came with and its key, as
// objects: the key is never turned into text for the TLS library.
bool UsarCliente(SSL_CTX* ctx, const Certificado& c) {
  // d2i_X509 advances p, so p is a separate pointer into certificadoDer rather than the string's
  // own data pointer.
  const auto* p = reinterpret_cast<const unsigned char*>(c.certificadoDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(c.certificadoDer.size())),
                                                   X509_free);
  // Fails for undecodable DER, a missing key, or a key that SSL_CTX_check_private_key finds does
  // not match the certificate; the context takes its own reference to the certificate, so the
  // unique_ptr frees ours on return.
  if (!cert || !c.chave || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, c.chave.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(c.cadeiaPem.data(), static_cast<int>(c.cadeiaPem.size())), BIO_free);
  // Reads intermediate certificates one after another until the PEM text runs out; an empty
  // cadeiaPem adds none and the call still succeeds.
  while (bio)
    if (X509* ac = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
      SSL_CTX_add0_chain_cert(ctx, ac);  // owned by the context from here on
    else
      break;
  ERR_clear_error();  // the end of the PEM text reads as an error
  return true;
}

// curl's write callback receives tamanho*n bytes per call. Returning fewer than offered aborts the
// transfer, which is how a reply over maximo is cut off: with maximo at 8 MiB, a chunk that would
// bring the total to 8 MiB plus one byte is refused whole.
std::size_t Receber(char* dados, std::size_t tamanho, std::size_t n, void* usuario) {
  auto* troca = static_cast<Troca*>(usuario);
  const std::size_t bytes = tamanho * n;
  if (troca->resposta.size() + bytes > troca->maximo) {
    troca->excedeu = true;
    return 0;  // curl stops with CURLE_WRITE_ERROR
  }
  troca->resposta.append(dados, bytes);
  return bytes;
}

// Adds the extra roots to the store curl already filled with the system's.
CURLcode PrepararTls(CURL*, void* sslCtx, void* usuario) {
  // curl calls this on each new OpenSSL context, after its default CA store is loaded and before
  // the handshake; a non-OK return becomes curl_easy_perform's result.
  auto* troca = static_cast<Troca*>(usuario);
  SSL_CTX* contexto = static_cast<SSL_CTX*>(sslCtx);
  // Stored before the handshake so that ObservarTls, which receives only the SSL, can reach the
  // Troca through the context.
  SSL_CTX_set_ex_data(contexto, IndiceTroca(), troca);
  SSL_CTX_set_info_callback(contexto, ObservarTls);
  // The client certificate is loaded first. If it cannot be used, the request stops with
  // CURLE_SSL_CERTPROBLEM, which PostarSoap reports as an unusable company certificate.
  if (troca->cliente && !UsarCliente(contexto, *troca->cliente)) {
    ERR_clear_error();
    troca->clienteRecusado = true;
    return CURLE_SSL_CERTPROBLEM;
  }
  X509_STORE* loja = SSL_CTX_get_cert_store(contexto);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(troca->raizesExtras.data(), static_cast<int>(troca->raizesExtras.size())), BIO_free);
  if (!bio) return CURLE_OUT_OF_MEMORY;
  int lidas = 0;
  while (X509* raiz = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(loja, raiz);  // a root the system has too is simply there already
    // X509_STORE_add_cert takes its own reference, so each parsed root is freed here.
    X509_free(raiz);
    ++lidas;
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  // At least one root must parse from raizesExtras, which always begins with the embedded roots.
  if (lidas == 0) {
    troca->raizesInvalidas = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Reads the whole file in binary. A missing file and one without a PEM certificate header both
// throw, so a wrong SALVEXA_CA path is reported before any connection is tried.
std::string LerCaExtra(const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::ostringstream conteudo;
  if (f) conteudo << f.rdbuf();
  if (!f || conteudo.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    Falhar("O arquivo de autoridades "_cp, win1252::DeUtf8(arquivo),
           " (SALVEXA_CA) não pôde ser lido ou não contém certificados PEM."_cp);
  return conteudo.str();
}

// The reason of a SOAP fault in the reply, or empty.
std::string MotivoDaFalha(const std::string& resposta) {
  // A body that is not XML, such as an HTML error page, gives an empty reason rather than an
  // error.
  const dfexml::Documento doc = dfexml::LerXml(resposta);
  return doc ? dfexml::MotivoDaFalha(dfexml::Raiz(doc)) : std::string();
}

// The server's TLS alert when it refuses the client's certificate (unknown
// authority, revoked, expired, or none it accepts), as OpenSSL words it.
bool CertificadoRecusado(std::string_view erro) {
  // The text must name an alert and one of these refusal reasons: a curl message ending in "alert
  // certificate expired" matches, a timeout message does not.
  if (erro.find("alert") == std::string_view::npos) return false;
  for (std::string_view motivo :
       {"unknown ca", "certificate required", "bad certificate", "certificate unknown", "certificate revoked",
        "certificate expired", "unsupported certificate", "access denied"})
    if (erro.find(motivo) != std::string_view::npos) return true;
  return false;
}

std::string Host(const std::string& url) {
  const std::size_t inicio = url.find("://");
  const std::size_t de = inicio == std::string::npos ? 0 : inicio + 3;
  return win1252::DeUtf8(url.substr(de, url.find('/', de) - de));
}

}  // namespace

std::string PostarSoap(const OpcoesTransporte& opcoes, const Certificado& certificado, const std::string& url,
                       const std::string& action, const std::string& corpo) {
  // Checked here as well as through CURLOPT_PROTOCOLS_STR, so a non-https address fails with a
  // clear message before curl is set up.
  if (url.rfind("https://", 0) != 0)
    Falhar(std::string("O endereço do serviço precisa ser https://: "_cp) + dfexml::ParaMensagem(url));
  Troca troca;
  troca.maximo = opcoes.respostaMaxima;
  // The embedded roots are always present; caExtra is appended after a newline so the two PEM
  // texts never run together.
  troca.raizesExtras = std::string(RaizesEmbutidas());
  if (!opcoes.caExtra.empty()) troca.raizesExtras += "\n" + LerCaExtra(opcoes.caExtra);
  troca.cliente = &certificado;

  std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
  if (!curl) Falhar("Não foi possível iniciar o libcurl."_cp);
  const std::string tipo = "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
  std::unique_ptr<curl_slist, LiberarCurl> cabecalhos(curl_slist_append(nullptr, tipo.c_str()));
  // The list is released to curl_slist_append and the returned head taken back, so the unique_ptr
  // keeps owning the whole list.
  cabecalhos.reset(curl_slist_append(cabecalhos.release(), "Expect:"));  // no 100-continue round trip
  // Zero-filled so that erro[0] later tells whether curl wrote a message of its own.
  char erro[CURL_ERROR_SIZE] = "";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops curl from using signals, which it would otherwise use to enforce name-resolution time
  // limits.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl reads the body from corpo without copying it, so corpo must outlive curl_easy_perform, as
  // the caller's reference does.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get());
  // A minimum: TLS 1.2 or any later version the server offers.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, PrepararTls);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &troca);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, opcoes.conexaoSegundos);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, opcoes.totalSegundos);
  // Rejects a reply whose announced size is over the limit; Receber enforces the same limit on the
  // bytes as they arrive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opcoes.respostaMaxima));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &troca);

  const CURLcode r = curl_easy_perform(c);
  const std::string host = Host(url);
  // Tested before r, because a reply cut off by Receber comes back as CURLE_WRITE_ERROR and would
  // otherwise be reported as a broken connection.
  if (troca.excedeu || r == CURLE_FILESIZE_EXCEEDED)
    Falhar(std::string("A resposta de "_cp) + host + " passa de " + std::to_string(opcoes.respostaMaxima) +
           " bytes; recusada.");
  if (r != CURLE_OK) {
    // The cause and what to do in the person's words; the library's own text last, for whoever digs further.
    const std::string detalhe = " (" + dfexml::ParaMensagem(erro[0] ? erro : curl_easy_strerror(r)) +
                                (troca.alerta.empty() ? "" : "; alerta TLS: " + troca.alerta) + ").";
    // Checked before the switch because a refused certificate can surface under several curl
    // codes; "alert " is prefixed so that the captured alert passes CertificadoRecusado's first
    // test.
    if (CertificadoRecusado(erro) || CertificadoRecusado("alert " + troca.alerta))
      Falhar("O serviço em "_cp, host,
             " recusou o certificado da empresa: confira se é o e-CNPJ ou e-CPF ICP-Brasil da empresa, dentro da "
             "validade e não revogado"_cp,
             detalhe);
    switch (r) {
      case CURLE_OPERATION_TIMEDOUT:
        Falhar("O serviço em "_cp, host, " não respondeu a tempo: tente novamente mais tarde"_cp, detalhe);
      case CURLE_PEER_FAILED_VERIFICATION:
        Falhar("O certificado do servidor "_cp, host,
               " não é confiável: confira o endereço do serviço; um servidor de autoridade própria precisa dela em "
               "SALVEXA_CA"_cp,
               detalhe);
      case CURLE_SSL_CERTPROBLEM:
        Falhar("O certificado da empresa não pôde ser usado na conexão: confira o arquivo do certificado"_cp, detalhe);
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        Falhar("Sem conexão com o serviço em "_cp, host,
               ": confira a conexão com a internet ou o proxy (https_proxy); se estiverem bem, o serviço pode estar "
               "fora do ar: tente novamente mais tarde"_cp,
               detalhe);
      case CURLE_SSL_CONNECT_ERROR:
        Falhar("A conexão segura (TLS) com "_cp, host,
               " falhou: tente novamente mais tarde; se persistir, confira o proxy (https_proxy)"_cp, detalhe);
      default:
        // With TLS 1.3 the server judges the company's certificate after the
        // handshake and, refusing it, may close before its alert is read.
        if (troca.apertoConcluido && troca.resposta.empty())
          Falhar("O serviço em "_cp, host,
                 " fechou a conexão logo depois de receber o certificado da empresa, sem responder: em geral é "
                 "porque recusou o certificado; confira se é o e-CNPJ ou e-CPF ICP-Brasil da empresa, dentro da "
                 "validade e não revogado, e, se estiver certo, tente novamente mais tarde"_cp,
                 detalhe);
        Falhar("A comunicação com "_cp, host, " falhou no meio: tente novamente mais tarde"_cp, detalhe);
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Any status other than 200 is an error, yet the body is still parsed, because a SOAP fault
  // carries its reason there.
  if (status != 200) {
    const std::string motivo = MotivoDaFalha(troca.resposta);
    Falhar(std::string("O serviço em "_cp) + host + " respondeu com erro (HTTP " + std::to_string(status) +
           "): tente novamente mais tarde" +
           (motivo.empty() ? std::string(".") : " (falha SOAP: " + dfexml::ParaMensagem(motivo) + ")."));
  }
  // Moved out so that a reply of up to respostaMaxima bytes is not copied.
  return std::move(troca.resposta);
}

std::string BuscarCertificadoAia(const std::string& url) {
  if (url.rfind("http://", 0) != 0) Falhar(std::string("endereço que não é http://"_cp));
  // Only the size fields of Troca are used; no TLS hooks are installed for plain http.
  Troca troca;
  // 64 KiB, 65536 bytes, serves both as Receber's ceiling and as curl's file-size limit.
  troca.maximo = 64 * 1024;
  std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
  if (!curl) Falhar("Não foi possível iniciar o libcurl."_cp);
  char erro[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(troca.maximo));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &troca);
  const CURLcode r = curl_easy_perform(c);
  if (troca.excedeu || r == CURLE_FILESIZE_EXCEEDED) Falhar(std::string("resposta grande demais"));
  // Uses curl's own message when it wrote one, otherwise the generic text for the code.
  if (r != CURLE_OK) Falhar(dfexml::ParaMensagem(erro[0] ? erro : curl_easy_strerror(r)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 301 or 302 to another location also ends here.
  if (status != 200) Falhar("HTTP " + std::to_string(status));
  return std::move(troca.resposta);
}
