#pragma once
// The recipient's manifestations of an NF-e for the national event service:
// the acknowledgement ("Ciencia da Operacao", event 210210) and the
// confirmation ("Confirmacao da Operacao", 210200); built, signed with the
// company's certificate, and the reply read.

#include <chrono>
#include <string>
#include <string_view>

#include "dfe/Mensagens.h"

struct Certificado;

inline constexpr const char* kAcaoEvento =
    "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEventoNF";

enum class Manifestacao { Ciencia = 210210, Confirmacao = 210200 };

// The event's description as the schemas fix it (ASCII, no accents).
const char* DescricaoEvento(Manifestacao tipo);

// envEvento 1.00 with one signed evento, as a document of its own (UTF-8, no
// XML declaration): the signature covers infEvento canonicalised where
// envEvento is the root, which is how the service checks it.
// `idLote` is 1 to 15 digits. Throws ErroDFe: ChaveInvalida (no access
// key), Certificado (CNPJ/CPF malformed, key unreadable or unusable),
// EventoRejeitado (idLote malformed).
std::string MontarEnvEvento(Manifestacao tipo, Ambiente ambiente, const Certificado& certificado,
                            const std::string& chave, std::chrono::system_clock::time_point agora,
                            const std::string& idLote);
std::string MontarEnvEventoCiencia(Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                                   std::chrono::system_clock::time_point agora, const std::string& idLote);

// The same envEvento in the whole SOAP 1.2 envelope of the event service.
std::string MontarEvento(Manifestacao tipo, Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                         std::chrono::system_clock::time_point agora, const std::string& idLote);
std::string MontarEventoCiencia(Ambiente ambiente, const Certificado& certificado, const std::string& chave,
                                std::chrono::system_clock::time_point agora, const std::string& idLote);

// Brasília time with its offset, "AAAA-MM-DDThh:mm:ss-03:00" (no daylight
// saving since 2019).
std::string DataHoraBrasilia(std::chrono::system_clock::time_point instante);

struct RespostaEvento {
  int tpAmb = 0;        // of retEnvEvento; 0 when absent
  int cStatLote = 0;    // of retEnvEvento: 128 when the lot was processed
  int cStat = 0;        // of the event (3 or 4 digits): 135/136 registered, 573 already registered; 0 when none
  std::string xMotivo;  // of the event, or of the lot when there is no event (Windows-1252)
  // Of the event's result, as sent (empty when absent): the key, the event
  // type and the protocol (15 or 17 digits).
  std::string chave, tpEvento, nProt;
};

// retEnvEvento wherever it sits (any wrapper, SOAP 1.1, 1.2 or bare).
// Throws ErroDFe(Comunicacao) when the reply is not XML, lacks retEnvEvento or
// has no numeric cStat.
RespostaEvento LerRespostaEvento(std::string_view soap);
