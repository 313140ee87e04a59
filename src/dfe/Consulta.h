#pragma once
// One access key end to end: the key checked, the usage guard, the query, the
// reply read by cStat, the original's key and signature checked and saved; with
// consent, the recipient's acknowledgement when only the summary comes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "dfe/Assinatura.h"
#include "dfe/Desfecho.h"
#include "dfe/Evento.h"
#include "dfe/Mensagens.h"

struct Certificado;
class Guarda;

// The national services' addresses.
inline constexpr const char* kUrlDistribuicaoProducao =
    "https://www1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx";
inline constexpr const char* kUrlDistribuicaoHomologacao =
    "https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx";
inline constexpr const char* kUrlEventoProducao =
    "https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx";
inline constexpr const char* kUrlEventoHomologacao =
    "https://hom1.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx";

struct OpcoesConsulta {
  Ambiente ambiente = Ambiente::Producao;
  std::string urlDistribuicao = kUrlDistribuicaoProducao;
  std::string urlEvento = kUrlEventoProducao;
  std::filesystem::path pastaSaida = ".";
  std::filesystem::path pastaEstado;  // the usage guard's state
  ConfiancaDoEmitente confianca;      // what the original's signer is proven against
  bool ciencia = false;               // consent to register the acknowledgement (event 210210)
  // Consent to register the confirmation of the operation (event 210200): the
  // company declares it received the goods or services as invoiced. Never
  // implied by `ciencia`.
  bool confirmarOperacao = false;
  bool deNovo = false;  // ask even when the key's file is already in the output directory
  // When set, asked for the consent instead of `ciencia`, and only when the
  // service gives just the summary and no acknowledgement was sent before: a
  // person answers it while the query waits, so no query is spent on asking.
  std::function<bool()> pedirCiencia;
  // The same for the confirmation, asked only when the acknowledgement's
  // deadline has passed; when set, asked instead of `confirmarOperacao`.
  std::function<bool()> pedirConfirmacao;
};

// Sends one SOAP message and returns the reply (PostarSoap in the program; a
// stand-in in tests). Throws ErroDFe(Comunicacao).
using Postar = std::function<std::string(const std::string& url, const std::string& action, const std::string& corpo)>;
using Relogio = std::function<std::chrono::system_clock::time_point()>;

struct ResultadoConsulta {
  Desfecho desfecho = Desfecho::Salvo;
  std::string mensagem;  // Portuguese, Windows-1252; empty when saved
  std::string caminho;   // the saved file when Salvo or JaSalvo
};

// How long the service is given to release the original after the
// acknowledgement before the next try is suggested.
inline constexpr std::chrono::minutes kEsperaLiberacao{60};

// The manifestation deadlines, counted from the NF-e's authorisation: the
// acknowledgement (210210) within 10 days, a conclusive one (210200) within 90.
inline constexpr std::chrono::hours kPrazoCiencia{24 * 10};
inline constexpr std::chrono::hours kPrazoConclusivo{24 * 90};
// Whether the acknowledgement of an NF-e authorised at `autorizada` may still be sent at `agora`.
inline bool CienciaNoPrazo(std::chrono::system_clock::time_point autorizada,
                           std::chrono::system_clock::time_point agora) {
  return agora <= autorizada + kPrazoCiencia;
}

// Never throws ErroDFe: every outcome is in the result. Nothing is written to
// the output directory unless the original is saved whole. A key whose file is
// already there is not asked (JaSalvo, its path in `caminho`) unless `deNovo`.
// Every reply is checked against the request (environment, the summary's and
// the original's key, the event reply's key and type): RespostaDivergente.
ResultadoConsulta ConsultarChave(const OpcoesConsulta& opcoes, const Certificado& certificado, const std::string& chave,
                                 const Postar& postar, const Relogio& relogio);

// Throws ErroDFe(ChaveInvalida) unless `chave` is an access key (EChaveAcesso):
// the key as given, already normalised (NormalizarChave) by the caller.
void ConferirChave(const std::string& chave);

// Signs and sends the manifestation `tipo` of `chave` in the certificate's
// name and remembers it in `guarda`, also when the service had it already
// (573). The reply must be about that event (environment, key, type), else
// ErroDFe(RespostaDivergente) and nothing is remembered. Throws ErroDFe:
// EventoRejeitado for any other status (596, 650, 655 each explained),
// Comunicacao, Certificado.
void EnviarManifestacao(Manifestacao tipo, const OpcoesConsulta& opcoes, const Certificado& certificado,
                        const std::string& chave, const Postar& postar, std::chrono::system_clock::time_point agora,
                        Guarda& guarda);
// The same for the acknowledgement of the operation (210210).
void EnviarCiencia(const OpcoesConsulta& opcoes, const Certificado& certificado, const std::string& chave,
                   const Postar& postar, std::chrono::system_clock::time_point agora, Guarda& guarda);
