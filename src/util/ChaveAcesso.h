#pragma once
// The 44-character access key of an NF-e, as every part of the program reads
// it. Since the alphanumeric CNPJ (2026) the issuer's CNPJ inside the key,
// positions 7 to 18, may hold capital letters; everything else stays digits.

#include <string>
#include <string_view>

inline constexpr std::size_t kTamanhoChaveAcesso = 44;

// The check digit of the key's first 43 characters: each worth its ASCII code
// minus 48 (digits keep their value, 'A' is 17), modulo 11 with weights 2 to 9
// from the right. -1 when the text is not 43 characters of the key's form.
int DigitoDaChave(std::string_view inicio);

// True when `chave` is an access key: 44 characters, digits everywhere except
// positions 7 to 18, which may also hold A-Z, and the right check digit.
bool EChaveAcesso(std::string_view chave);

// The key as people copy it made plain: spaces, dots, hyphens, slashes, tabs
// and line breaks dropped, a leading "NFe" dropped, lower-case letters made
// capitals. Anything else is kept, so that a text that is no key stays no key.
std::string NormalizarChave(std::string_view texto);
