#pragma once
// Every document addressed to the company, in the distribution's order (NSU):
// requests from the CNPJ's last ultNSU while ultNSU < maxNSU, then nothing for
// an hour. Each reply's documents are saved and flushed to disk before the
// sequence moves past them, so a run killed at any moment is taken up by the
// next one, which repeats the last request and loses nothing.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/Consulta.h"
#include "dfe/Desfecho.h"
#include "dfe/DocumentoRecebido.h"

// One document as saved (its data not yet flushed to disk).
struct DocumentoSalvo {
  std::string nsu, schema;
  DescricaoDocumento descricao;
  std::filesystem::path caminho;
  bool invalido = false;             // an original that failed its check, kept under a name that says so
  std::string motivo;                // why it failed (Windows-1252)
  Desfecho falha = Desfecho::Salvo;  // and the check's outcome (DocumentoInvalido, ...)
  std::string_view xml;              // the bytes saved, valid during the call
};

struct ProgressoSincronizacao {
  std::size_t documentos = 0;  // saved in this run so far
  std::string ultNSU, maxNSU;
};

struct AcompanhamentoSincronizacao {
  std::function<void(const DocumentoSalvo&)> aoSalvar;
  // After a reply's documents are on disk, before the sequence moves past
  // them: an index commits here. Throwing ErroDFe stops the run there.
  std::function<void()> aoConcluirLote;
  std::function<void(const ProgressoSincronizacao&)> progresso;
  // Checked before each request: set, the run ends after the reply in hand.
  const std::atomic<bool>* cancelar = nullptr;
};

struct ResultadoSincronizacao {
  // Salvo when every document received was saved; the check's outcome
  // (DocumentoInvalido, ...) when an original failed it (kept all the same);
  // else what stopped the run.
  Desfecho desfecho = Desfecho::Salvo;
  std::string mensagem;  // Portuguese, Windows-1252; empty when all went well
  std::string aviso;     // the first sync's explanation, the next sync's time (Windows-1252)
  bool primeira = false, cancelada = false;
  std::size_t requisicoes = 0;
  std::size_t originais = 0, invalidos = 0, resumos = 0, eventos = 0, cancelamentos = 0, desconhecidos = 0;
  std::string ultNSU, maxNSU;
  std::size_t Documentos() const { return originais + invalidos + resumos + eventos + desconhecidos; }
};

// Never throws ErroDFe: every outcome is in the result. `opcoes.pastaSaida`
// must exist.
ResultadoSincronizacao Sincronizar(const OpcoesConsulta& opcoes, const Certificado& certificado, const Postar& postar,
                                   const Relogio& relogio, const AcompanhamentoSincronizacao& acompanhamento = {});

// The acknowledgement for the inflow, with one consent for the run.
struct ResumoPendente {
  std::string chave, dhRecbto;  // dhRecbto as the summary has it
};
struct ResultadoCiencia {
  std::vector<std::string> registradas;  // acknowledgement sent now
  std::vector<std::string> foraDoPrazo;  // past the 10 days: only a conclusive manifestation, never sent here
  std::vector<std::pair<std::string, std::string>> falhas;  // key, message (Windows-1252)
  Desfecho desfecho = Desfecho::Salvo;                      // the worst of the failures
};

// The deadline of the acknowledgement (CienciaNoPrazo) is in dfe/Consulta.h.

// Sends the acknowledgement of each summary still within its deadline whose
// acknowledgement was never sent (remembered per key), one after the other;
// lists the others. A failure does not stop the rest.
ResultadoCiencia RegistrarCienciaDaEntrada(const OpcoesConsulta& opcoes, const Certificado& certificado,
                                           const std::vector<ResumoPendente>& resumos, const Postar& postar,
                                           const Relogio& relogio);
