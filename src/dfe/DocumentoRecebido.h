#pragma once
// What a document the distribution service sent is, read from the document
// itself: its kind, its key, what the index shows of it, and the name it is
// saved under. The name says what the file holds, so the index can be rebuilt
// from the names and contents alone.

#include <optional>
#include <string>
#include <string_view>

enum class TipoDocumento {
  Original,      // nfeProc: the issuer's signed NF-e with its authorisation
  Resumo,        // resNFe: the summary of an NF-e the recipient has not acknowledged
  Evento,        // procEventoNFe: an event with its registration (a cancellation, ...)
  ResumoEvento,  // resEvento: the summary of an event
  Desconhecido,  // any other document, kept as it came
};

struct DescricaoDocumento {
  TipoDocumento tipo = TipoDocumento::Desconhecido;
  std::string chave;         // an access key (EChaveAcesso); empty when unknown
  std::string emitente;      // the issuer's CNPJ or CPF (for events: the author's)
  std::string nomeEmitente;  // UTF-8
  std::string dhEmi;         // as written ("2026-11-03T10:15:00-03:00"; "2010-11-03" in old layouts)
  std::string valor;         // vNF as written
  std::string protocolo;     // the authorisation's (or the event's) nProt
  std::string dhRecbto;      // when the service authorised the NF-e (or registered the event)
  int situacao = 0;          // resNFe cSitNFe (1 authorised, 2 denied, 3 cancelled); nfeProc protNFe cStat
  std::string tpEvento;      // 6 digits, events only
  std::string nSeqEvento;    // 2 digits, events only
  std::string xEvento;       // UTF-8, events only
};

// Never throws: a text that is not XML, or a known kind without a valid
// access key (check digit included) or event numbers, is Desconhecido.
DescricaoDocumento DescreverDocumento(std::string_view xml);

// The file name of a document (no directory):
//   <key>-nfe.xml                         the original (as the query by key names it)
//   <key>-nfe-invalida.xml                an original that failed its check
//   <key>-resumo.xml                      the NF-e's summary
//   <key>-evento-<tpEvento>-<nn>.xml      an event (110111-01: the cancellation)
//   <key>-resumo-evento-<tpEvento>-<nn>.xml  an event's summary
//   nsu-<NSU>-desconhecido.xml            a document of an unknown kind
std::string NomeDoDocumento(const DescricaoDocumento& d, const std::string& nsu, bool invalido = false);

// Which kind a file name of NomeDoDocumento is, and whether it is an original
// that failed; nullopt for any other name.
struct NomeReconhecido {
  TipoDocumento tipo;
  bool invalido = false;
};
std::optional<NomeReconhecido> ReconhecerNome(std::string_view nome);

// Cancellation events (110111, and 110112 by substitution).
bool EventoDeCancelamento(std::string_view tpEvento);
