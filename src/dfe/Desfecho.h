#pragma once
// What became of one key asked of the distribution service, and the one error
// type of the service client. Each outcome has its own exit status of
// salvexa-dfe; several keys end with the highest.

#include <stdexcept>
#include <string>

enum class Desfecho {
  Salvo,              // 0  the original saved
  JaSalvo,            // 0  already in the output directory: not asked again (nothing sent)
  SomenteResumo,      // 1  only the summary (resNFe): the recipient has not acknowledged the operation
  Uso,                // 2  usage: bad option, no certificate given, no password and no terminal
  Certificado,        // 3  unreadable file, wrong password, no certificate, expired, no CNPJ/CPF in it
  ChaveInvalida,      // 4  not an access key (form or check digit): refused before any request
  NaoEncontrado,      // 5  137 nothing found
  ForaDoPrazo,        // 5  632 older than the service keeps; authorised over 90 days ago (no manifestation left)
  SemPermissao,       // 5  640 the CNPJ/CPF may not consult this NF-e
  Indisponivel,       // 5  641 not available to the issuer; 653/654 cancelled/denied
  OutraEmpresa,       // 5  593 CNPJ base differs from the certificate's
  Retido,             // 6  held back by the local usage guard (no request sent)
  ConsumoIndevido,    // 6  656 from the service (the guard now blocks for an hour)
  Rejeitado,          // 7  any other cStat
  DocumentoInvalido,  // 8  key differs, signature or digVal fails, not nfeProc = NFe + protNFe, bad docZip
  Comunicacao,        // 9  connection, TLS, time limit, HTTP status, reply not XML/SOAP, reply too big
  Gravacao,           // 10 the file could not be saved
  CienciaPendente,    // 11 acknowledgement registered, XML not released yet ("try again after HH:MM")
  EventoRejeitado,  // 12 the manifestation event was refused (596 late, 650 cancelled, 655 after a conclusive one, ...)
  EstadoIndisponivel,     // 13 the usage guard's state cannot be kept or trusted (nothing sent)
  NaoAutorizada,          // 14 the protocol does not say authorised (cStat other than 100, 150, 120)
  AssinanteNaoConfiavel,  // 15 the signer is not the issuer or its chain is not ICP-Brasil's (a forgery)
  CadeiaDesconhecida,     // 16 the signer's chain cannot be built from what this program knows
  SemNovidades,           // 17 sync: "nothing more" less than an hour ago, nothing sent
  SincronizacaoEmCurso,   // 18 sync: another sync of the CNPJ/CPF is running, nothing sent
  RespostaDivergente,     // 19 the reply is not about what was asked: another key, environment or event type
  PrazoDaCiencia,  // 20 summary only, authorised over 10 days ago: only a conclusive manifestation releases the XML
};

// The exit status of salvexa-dfe for the outcome.
int StatusDeSaida(Desfecho desfecho);

// The outcome's name, e.g. "NaoEncontrado" (for logs and tests).
const char* NomeDesfecho(Desfecho desfecho);

// The message is Portuguese in Windows-1252 and says what happened, naming the
// value or the service's status where there is one.
class ErroDFe : public std::runtime_error {
 public:
  ErroDFe(Desfecho d, const std::string& mensagem);
  Desfecho desfecho() const;

 private:
  Desfecho desfecho_;
};
