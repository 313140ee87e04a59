#pragma once
// The person's window's rules that need no window, tested without a display:
// keys as people paste them, how a key and a validity are shown.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// The keys in text pasted by a person, in the order given, each once: one per
// line, or several on a line separated by commas or semicolons, or simply
// following one another. Each piece is made plain as NormalizarChave does (a
// key copied from a DANFE comes in groups of four); a piece that still cannot
// be split into 44-character keys is returned as it is, for its own message.
std::vector<std::string> ChavesDoTexto(std::string_view texto);

// The holder as a person knows it: ICP-Brasil's common names end in ":" and
// the CNPJ/CPF, dropped here.
std::string NomeDoTitular(const std::string& titular);

// The key in groups of four, as a DANFE prints it.
std::string ChaveEmGrupos(std::string_view chave);

// "2026-11-03T10:15:00-03:00" (or just the date) as "03/11/2026"; the text
// as it is when it does not start with a date.
std::string DataBrasileira(std::string_view dataHora);

// "1234.5" as "1.234,50"; the text as it is when it is not a decimal number.
std::string ValorBrasileiro(std::string_view valor);

// Whole days from `agora` to `ate`, rounded down (negative once past).
long DiasAte(std::chrono::system_clock::time_point ate, std::chrono::system_clock::time_point agora);

// A certificate that expires within this many days is shown with a warning.
inline constexpr long kDiasAvisoValidade = 30;
