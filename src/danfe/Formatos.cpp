/*
 * Turns values as the NF-e XML writes them into the Brazilian forms the DANFE prints. Each public
 * function first checks the shape of its input and returns the input unchanged when the shape does
 * not match, so an odd value still prints as written. Three local helpers do the shared work: a
 * digits-only test, left zero padding and thousands grouping with dots. ModalidadeFrete keeps its
 * texts as _cp literals and converts them with win1252::ParaUtf8 on return.
 */
#include "danfe/Formatos.h"

#include <algorithm>

#include "util/Win1252.h"

namespace danfe {

namespace {

// False for an empty text, so every caller that tests with it falls back to returning its input
// when the value is empty.
bool SoDigitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A longer input is kept whole, never cut: Preencher("12", 3) gives "012", and Preencher("1234",
// 3) gives "1234".
std::string Preencher(std::string_view digitos, std::size_t tamanho) {
  if (digitos.size() >= tamanho) return std::string(digitos);
  return std::string(tamanho - digitos.size(), '0') + std::string(digitos);
}

// A dot goes before every position whose distance from the end is a multiple of three. For
// "1234567" (size 7) that is indexes 1 and 4, where 7 - i is 6 and 3, giving "1.234.567".
std::string Milhares(std::string_view inteiro) {
  std::string s;
  s.reserve(inteiro.size() + inteiro.size() / 3);
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    if (i > 0 && (inteiro.size() - i) % 3 == 0) s += '.';
    s += inteiro[i];
  }
  return s;
}

}  // namespace

// Traced: "1234567.8" with minCasas 2 splits into "1234567" and "8", groups the integer part, then
// writes ",8" and pads one '0', giving "1.234.567,80". A leading '-' is set aside and written back
// in front.
std::string Decimal(std::string_view valor, int minCasas) {
  if (valor.empty()) return {};
  std::string_view v = valor;
  const bool negativo = v.front() == '-';
  if (negativo) v.remove_prefix(1);
  const std::size_t ponto = v.find('.');
  std::string_view inteiro = v.substr(0, ponto);
  std::string_view fracao = ponto == std::string_view::npos ? std::string_view() : v.substr(ponto + 1);
  // ".5", "-" and "1e3" are returned as is, but "12." passes with an empty fraction.
  if (!SoDigitos(inteiro) || (ponto != std::string_view::npos && !fracao.empty() && !SoDigitos(fracao)))
    return std::string(valor);
  while (inteiro.size() > 1 && inteiro.front() == '0') inteiro.remove_prefix(1);
  while (fracao.size() > static_cast<std::size_t>(minCasas) && fracao.back() == '0') fracao.remove_suffix(1);
  // Leading zeros go but one digit stays ("000" becomes "0"). Trailing fraction zeros go only down
  // to minCasas, so "2.500" with 2 gives "2,50", while "2.125" keeps all three decimals.
  std::string s = negativo ? "-" : "";
  s += Milhares(inteiro);
  // With minCasas 0 and no fraction left, no comma is written: "10.00" gives "10".
  if (minCasas > 0 || !fracao.empty()) {
    s += ',';
    s += fracao;
    if (fracao.size() < static_cast<std::size_t>(minCasas))
      s.append(static_cast<std::size_t>(minCasas) - fracao.size(), '0');
  }
  return s;
}

// Groups by position only. The length and the characters are not checked, so a shorter key gives a
// shorter last group.
std::string ChaveEmGrupos(std::string_view chave) {
  std::string s;
  for (std::size_t i = 0; i < chave.size(); ++i) {
    if (i > 0 && i % 4 == 0) s += ' ';
    s += chave[i];
  }
  return s;
}

// The CNPJ form allows uppercase letters in the first 12 characters but needs digits in the last
// two; a CPF must be 11 digits. For example, "12345678000195" gives "12.345.678/0001-95".
std::string CnpjCpf(std::string_view d) {
  const auto alfanumerico = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
  };
  std::string s(d);
  if (d.size() == 14 && alfanumerico(d.substr(0, 12)) && SoDigitos(d.substr(12)))
    return s.substr(0, 2) + "." + s.substr(2, 3) + "." + s.substr(5, 3) + "/" + s.substr(8, 4) + "-" + s.substr(12);
  if (d.size() == 11 && SoDigitos(d))
    return s.substr(0, 3) + "." + s.substr(3, 3) + "." + s.substr(6, 3) + "-" + s.substr(9);
  return s;
}

std::string Cep(std::string_view cep) {
  if (cep.size() == 8 && SoDigitos(cep)) return std::string(cep.substr(0, 5)) + "-" + std::string(cep.substr(5));
  return std::string(cep);
}

// The first two digits are the area code and the last four follow the hyphen. "1133334444" gives
// "(11) 3333-4444" and "11933334444" gives "(11) 93333-4444".
std::string Fone(std::string_view f) {
  if (!SoDigitos(f) || (f.size() != 10 && f.size() != 11)) return std::string(f);
  const std::size_t meio = f.size() - 4;
  return "(" + std::string(f.substr(0, 2)) + ") " + std::string(f.substr(2, meio - 2)) + "-" +
         std::string(f.substr(meio));
}

// Only the places of the two hyphens are checked; day, month and year are moved, not validated.
std::string Data(std::string_view iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
  return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4));
}

// Takes at most eight characters after the 'T', which leaves out the UTC offset.
std::string Hora(std::string_view iso) {
  const std::size_t t = iso.find('T');
  if (t == std::string_view::npos) return {};
  return std::string(iso.substr(t + 1, 8));
}

// "123" is padded to "000000123" and then grouped as "000.000.123".
std::string NumeroNF(std::string_view nNF) {
  if (!SoDigitos(nNF)) return std::string(nNF);
  const std::string p = Preencher(nNF, 9);
  return Milhares(p);
}

std::string Serie(std::string_view serie) { return SoDigitos(serie) ? Preencher(serie, 3) : std::string(serie); }

// Layouts starting with "1." or "2." use another code table. A code missing from the chosen table
// is returned alone, with no meaning.
std::string ModalidadeFrete(std::string_view m, std::string_view versao) {
  std::string_view texto;
  if (versao.starts_with("2.") || versao.starts_with("1.")) {
    if (m == "0") texto = "Por conta do emitente"_cp;
    if (m == "1") texto = "Por conta do destinatário/remetente"_cp;
    if (m == "2") texto = "Por conta de terceiros"_cp;
    if (m == "9") texto = "Sem frete"_cp;
  } else {
    if (m == "0") texto = "Por conta do remetente (CIF)"_cp;
    if (m == "1") texto = "Por conta do destinatário (FOB)"_cp;
    if (m == "2") texto = "Por conta de terceiros"_cp;
    if (m == "3") texto = "Próprio por conta do remetente"_cp;
    if (m == "4") texto = "Próprio por conta do destinatário"_cp;
    if (m == "9") texto = "Sem ocorrência de transporte"_cp;
  }
  if (texto.empty()) return std::string(m);
  return std::string(m) + " - " + win1252::ParaUtf8(texto);
}

}  // namespace danfe
