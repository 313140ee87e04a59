/*
 * Turns text from a person into what the window shows: pasted keys split and deduplicated, a
 * holder's name without its trailing digits, a key in groups of four, an ISO date and a decimal
 * amount in Brazilian form, and whole days until a date. Each function works on its own input and
 * keeps no state; the date and amount formatters return their input unchanged when its shape does
 * not match.
 */
#include "app/pessoa/Regras.h"

#include <algorithm>

#include "util/ChaveAcesso.h"

std::vector<std::string> ChavesDoTexto(std::string_view texto) {
  std::vector<std::string> chaves;
  const auto acrescentar = [&chaves](std::string chave) {
    if (std::find(chaves.begin(), chaves.end(), chave) == chaves.end()) chaves.push_back(std::move(chave));
  };
  std::size_t inicio = 0;
  // The `<=` lets the piece after the last separator be read; an empty text yields one empty
  // piece, which is skipped.
  while (inicio <= texto.size()) {
    const std::size_t fim = std::min(texto.find_first_of("\n,;", inicio), texto.size());
    const std::string limpo = NormalizarChave(texto.substr(inicio, fim - inicio));
    // Two keys pasted with nothing between them give 88 characters, split into two of 44; any
    // other length passes through whole.
    if (!limpo.empty() && limpo.size() % kTamanhoChaveAcesso == 0) {
      for (std::size_t i = 0; i < limpo.size(); i += kTamanhoChaveAcesso)
        acrescentar(limpo.substr(i, kTamanhoChaveAcesso));
    } else if (!limpo.empty()) {
      acrescentar(limpo);
    }
    // Once `fim` is the text's size, this passes the end and stops the loop.
    inicio = fim + 1;
  }
  return chaves;
}

std::string NomeDoTitular(const std::string& titular) {
  const std::size_t dois = titular.rfind(':');
  // A colon in the first position leaves the text as it is.
  if (dois == std::string::npos || dois == 0) return titular;
  const std::string resto = titular.substr(dois + 1);
  // The ending is dropped only when all of it is digits: "EMPRESA LTDA:12345678000199" gives
  // "EMPRESA LTDA".
  if (resto.empty() || resto.find_first_not_of("0123456789") != std::string::npos) return titular;
  return titular.substr(0, dois);
}

std::string ChaveEmGrupos(std::string_view chave) {
  std::string grupos;
  for (std::size_t i = 0; i < chave.size(); i += 4) {
    if (i) grupos += ' ';
    grupos += chave.substr(i, 4);
  }
  return grupos;
}

std::string DataBrasileira(std::string_view dataHora) {
  const auto digitos = [&](std::size_t de, std::size_t n) {
    for (std::size_t i = de; i < de + n; ++i)
      if (i >= dataHora.size() || dataHora[i] < '0' || dataHora[i] > '9') return false;
    return true;
  };
  // Only the yyyy-mm-dd shape is checked, not whether the month or day exists.
  if (!digitos(0, 4) || dataHora.size() < 10 || dataHora[4] != '-' || !digitos(5, 2) || dataHora[7] != '-' ||
      !digitos(8, 2))
    return std::string(dataHora);
  return std::string(dataHora.substr(8, 2)) + "/" + std::string(dataHora.substr(5, 2)) + "/" +
         std::string(dataHora.substr(0, 4));
}

std::string ValorBrasileiro(std::string_view valor) {
  const std::size_t ponto = valor.find('.');
  const std::string_view inteiro = valor.substr(0, ponto);
  std::string_view fracao = ponto == std::string_view::npos ? std::string_view() : valor.substr(ponto + 1);
  const auto soDigitos = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
  if (inteiro.empty() || !soDigitos(inteiro) || !soDigitos(fracao) || fracao.size() > 2) return std::string(valor);
  std::string texto;
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    // For "1234.5", a dot goes before the digit at i=1, since 3 digits remain; this gives "1.234",
    // and the fraction "5" is padded to "50".
    if (i && (inteiro.size() - i) % 3 == 0) texto += '.';
    texto += inteiro[i];
  }
  return texto + "," + std::string(fracao) + std::string(2 - fracao.size(), '0');
}

long DiasAte(std::chrono::system_clock::time_point ate, std::chrono::system_clock::time_point agora) {
  // Rounds down, so 12 hours ahead counts as 0 days and 12 hours past counts as -1.
  return long(std::chrono::floor<std::chrono::days>(ate - agora).count());
}
