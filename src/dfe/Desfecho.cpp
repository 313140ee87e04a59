/*
 * Maps each Desfecho to the process exit status and to a printable name, and gives ErroDFe the
 * outcome it carries next to its message. Several outcomes share one status, so a caller that sees
 * only the status cannot tell them apart. For example, the two saved cases give 0, the five "the
 * service will not give this document" cases give 5, and the local guard and the service's own
 * consumption refusal both give 6. Code that catches ErroDFe reads desfecho() and passes it to
 * StatusDeSaida to pick the exit status.
 */
#include "dfe/Desfecho.h"

// Each enumerator is handled by its own case with no default label, so adding an enumerator means
// adding a case here and in NomeDesfecho.
int StatusDeSaida(Desfecho desfecho) {
  switch (desfecho) {
    // A key found already saved counts as a success, the same as a fresh save.
    case Desfecho::Salvo:
    case Desfecho::JaSalvo:
      return 0;
    case Desfecho::SomenteResumo:
      return 1;
    case Desfecho::Uso:
      return 2;
    case Desfecho::Certificado:
      return 3;
    case Desfecho::ChaveInvalida:
      return 4;
    // These share status 5; the service's cStat, e.g. 137 or 632, survives only in the exception's
    // message.
    case Desfecho::NaoEncontrado:
    case Desfecho::ForaDoPrazo:
    case Desfecho::SemPermissao:
    case Desfecho::Indisponivel:
    case Desfecho::OutraEmpresa:
      return 5;
    case Desfecho::Retido:
    case Desfecho::ConsumoIndevido:
      return 6;
    case Desfecho::Rejeitado:
      return 7;
    case Desfecho::DocumentoInvalido:
      return 8;
    case Desfecho::Comunicacao:
      return 9;
    case Desfecho::Gravacao:
      return 10;
    case Desfecho::CienciaPendente:
      return 11;
    case Desfecho::EventoRejeitado:
      return 12;
    case Desfecho::EstadoIndisponivel:
      return 13;
    case Desfecho::NaoAutorizada:
      return 14;
    case Desfecho::AssinanteNaoConfiavel:
      return 15;
    case Desfecho::CadeiaDesconhecida:
      return 16;
    case Desfecho::SemNovidades:
      return 17;
    case Desfecho::SincronizacaoEmCurso:
      return 18;
    case Desfecho::RespostaDivergente:
      return 19;
    case Desfecho::PrazoDaCiencia:
      return 20;
  }
  // Reached only by a value that no case names, such as static_cast<Desfecho>(99). Such a value
  // gets 7, the status of Rejeitado.
  return 7;
}

// Returns a string literal with static storage, spelled exactly like the enumerator, so callers
// may keep the pointer and must not free it.
const char* NomeDesfecho(Desfecho desfecho) {
  switch (desfecho) {
    case Desfecho::Salvo:
      return "Salvo";
    case Desfecho::JaSalvo:
      return "JaSalvo";
    case Desfecho::SomenteResumo:
      return "SomenteResumo";
    case Desfecho::Uso:
      return "Uso";
    case Desfecho::Certificado:
      return "Certificado";
    case Desfecho::ChaveInvalida:
      return "ChaveInvalida";
    case Desfecho::NaoEncontrado:
      return "NaoEncontrado";
    case Desfecho::ForaDoPrazo:
      return "ForaDoPrazo";
    case Desfecho::SemPermissao:
      return "SemPermissao";
    case Desfecho::Indisponivel:
      return "Indisponivel";
    case Desfecho::OutraEmpresa:
      return "OutraEmpresa";
    case Desfecho::Retido:
      return "Retido";
    case Desfecho::ConsumoIndevido:
      return "ConsumoIndevido";
    case Desfecho::Rejeitado:
      return "Rejeitado";
    case Desfecho::DocumentoInvalido:
      return "DocumentoInvalido";
    case Desfecho::Comunicacao:
      return "Comunicacao";
    case Desfecho::Gravacao:
      return "Gravacao";
    case Desfecho::CienciaPendente:
      return "CienciaPendente";
    case Desfecho::EventoRejeitado:
      return "EventoRejeitado";
    case Desfecho::EstadoIndisponivel:
      return "EstadoIndisponivel";
    case Desfecho::NaoAutorizada:
      return "NaoAutorizada";
    case Desfecho::AssinanteNaoConfiavel:
      return "AssinanteNaoConfiavel";
    case Desfecho::CadeiaDesconhecida:
      return "CadeiaDesconhecida";
    case Desfecho::SemNovidades:
      return "SemNovidades";
    case Desfecho::SincronizacaoEmCurso:
      return "SincronizacaoEmCurso";
    case Desfecho::RespostaDivergente:
      return "RespostaDivergente";
    case Desfecho::PrazoDaCiencia:
      return "PrazoDaCiencia";
  }
  // Returned for a value outside the enumerators. No enumerator has this name.
  return "?";
}

// The message becomes what(), and the outcome is kept apart so catch sites can choose the exit
// status without parsing text.
ErroDFe::ErroDFe(Desfecho d, const std::string& mensagem) : std::runtime_error(mensagem), desfecho_(d) {}

Desfecho ErroDFe::desfecho() const { return desfecho_; }
