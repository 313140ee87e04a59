#pragma once
// The Code-128 symbol of an access key, made by zint: digit pairs in set C,
// letters of an alphanumeric CNPJ through switches of set where the 2026 rule
// puts them. zint switches to set B where the rule's suggestion names set A;
// both hold the capital letters and digits, so the symbol reads the same.

#include <string_view>
#include <vector>

namespace danfe {

struct Barra {
  double inicio, largura;  // in modules, from the symbol's left edge
};

struct Simbolo {
  std::vector<Barra> barras;
  double modulos = 0;  // width of the symbol without quiet zones
};

// Empty when zint cannot encode the text.
Simbolo Code128(std::string_view dados);

}  // namespace danfe
