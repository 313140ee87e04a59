#include "app/pessoa/Regras.h"

#include <algorithm>

#include "util/ChaveAcesso.h"

std::vector<std::string> ChavesDoTexto(std::string_view texto) {
  std::vector<std::string> chaves;
  const auto acrescentar = [&chaves](std::string chave) {
    if (std::find(chaves.begin(), chaves.end(), chave) == chaves.end()) chaves.push_back(std::move(chave));
  };
  std::size_t inicio = 0;
  while (inicio <= texto.size()) {
    const std::size_t fim = std::min(texto.find_first_of("\n,;", inicio), texto.size());
    const std::string limpo = NormalizarChave(texto.substr(inicio, fim - inicio));
    if (!limpo.empty() && limpo.size() % kTamanhoChaveAcesso == 0) {
      for (std::size_t i = 0; i < limpo.size(); i += kTamanhoChaveAcesso) acrescentar(limpo.substr(i, kTamanhoChaveAcesso));
    } else if (!limpo.empty()) {
      acrescentar(limpo);
    }
    inicio = fim + 1;
  }
  return chaves;
}

std::string NomeDoTitular(const std::string& titular) {
  const std::size_t dois = titular.rfind(':');
  if (dois == std::string::npos || dois == 0) return titular;
  const std::string resto = titular.substr(dois + 1);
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

long DiasAte(std::chrono::system_clock::time_point ate, std::chrono::system_clock::time_point agora) {
  return long(std::chrono::floor<std::chrono::days>(ate - agora).count());
}
