#include "util/ChaveAcesso.h"

namespace {

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool Maiuscula(char c) { return c >= 'A' && c <= 'Z'; }

// Zero-based positions 6 to 17 are the CNPJ's root and order.
bool PermitidoNaPosicao(char c, std::size_t i) { return Digito(c) || (i >= 6 && i < 18 && Maiuscula(c)); }

}  // namespace

int DigitoDaChave(std::string_view inicio) {
  if (inicio.size() != kTamanhoChaveAcesso - 1) return -1;
  int soma = 0, peso = 2;
  for (std::size_t i = inicio.size(); i-- > 0;) {
    if (!PermitidoNaPosicao(inicio[i], i)) return -1;
    soma += (inicio[i] - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

bool EChaveAcesso(std::string_view chave) {
  if (chave.size() != kTamanhoChaveAcesso || !Digito(chave.back())) return false;
  const int digito = DigitoDaChave(chave.substr(0, kTamanhoChaveAcesso - 1));
  return digito >= 0 && chave.back() - '0' == digito;
}

std::string NormalizarChave(std::string_view texto) {
  std::string chave;
  chave.reserve(texto.size());
  for (char c : texto) {
    if (c == ' ' || c == '.' || c == '-' || c == '/' || c == '\t' || c == '\r' || c == '\n') continue;
    chave += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // As the invoice's Id carries it ("NFe" + key); a key itself starts with the state's code.
  if (chave.starts_with("NFE")) chave.erase(0, 3);
  return chave;
}
