#pragma once
// The Brazilian forms the DANFE prints values in, from the values as the XML
// writes them. An empty value gives an empty text.

#include <string>
#include <string_view>

namespace danfe {

// "1234567.8" -> "1.234.567,80": thousands with ".", decimals with ",", at
// least `minCasas` decimals; further decimals are kept only when not zero, so
// no digit of the XML is lost. A text that is not a decimal is returned as is.
std::string Decimal(std::string_view valor, int minCasas = 2);
// 44 characters in 11 groups of 4, one space between groups.
std::string ChaveEmGrupos(std::string_view chave);
// CNPJ (digits or, since 2026, letters in the first 12) as 12.ABC.345/01DE-35,
// CPF as 999.999.999-99; anything else as it is.
std::string CnpjCpf(std::string_view doc);
std::string Cep(std::string_view cep);
std::string Fone(std::string_view fone);
// "2018-08-17T15:29:34-03:00" or "2011-04-12" -> "17/08/2018".
std::string Data(std::string_view isoDataHora);
// The clock time as written: "2018-08-17T15:29:34-03:00" -> "15:29:34"; "" without one.
std::string Hora(std::string_view isoDataHora);
// nNF as 000.000.000 and série as 000.
std::string NumeroNF(std::string_view nNF);
std::string Serie(std::string_view serie);
// modFrete code and its meaning in the document's layout (2.00 differs), UTF-8.
std::string ModalidadeFrete(std::string_view modFrete, std::string_view versao);

}  // namespace danfe
