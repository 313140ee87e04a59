#pragma once
// The warning that goes with every NF-e rebuilt from the portal's page: the
// desktop program's "Sobre" tab and the DANFE of such a file show the same words.

#include <string_view>

#include "util/Win1252.h"

inline constexpr std::string_view kAvisoReconstruido =
    "OS ARQUIVOS GERADOS POR ESTE PROGRAMA NÃO SUBSTITUEM O XML ORIGINAL DA NF-E! Solicite aos fornecedores o "
    "envio do xml original, além de obrigatório, é mais seguro."_cp;
