/*
 * Tests the helpers in app/pessoa/Regras.h with tables of cases. The helpers split pasted text
 * into access keys, take the document number off a holder's name, group a key in fours, put ISO
 * dates and decimal values into Brazilian form, and count the days left before a deadline. Each
 * test calls one free function and compares its exact result, so the tables also pin down the edge
 * cases: empty text, blank text, and text that is not a key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/pessoa/Regras.h"

namespace {

// Two 44-character keys used as pasted input; kA is also the grouping example below.
constexpr std::string_view kA = "35110461482735000193550010000045671012345678";
constexpr std::string_view kB = "35261104252011000110550010000000011000079196";

// Blanks, line breaks, tabs, dots, hyphens and slashes between characters are dropped, and a run
// is cut every 44 characters, so a+b written together gives two keys. An "NFe" prefix in either
// case is removed and letters come back in capitals. A repeat is dropped and first-seen order is
// kept, so a, b, a gives {a, b}. Leftover text comes back with its separators removed, as
// "qualquer coisa" gives "QUALQUERCOISA".
TEST(Pessoa, ChavesComoAsPessoasColam) {
  const std::string a(kA), b(kB);
  struct Caso {
    std::string texto;
    std::vector<std::string> chaves;
  };
  const std::vector<Caso> casos = {
      {a, {a}},
      {a + "\n", {a}},
      {"  " + a + "  \r\n\r\n" + b + "\n", {a, b}},
      // As a DANFE prints it, and with dots, hyphens and slashes.
      {"3511 0461 4827 3500 0193 5500 1000 0045 6710 1234 5678", {a}},
      {"3511.0461.4827-3500/0193 5500\t1000 0045 6710 1234 5678", {a}},
      // Several on one line.
      {a + " " + b, {a, b}},
      {a + ", " + b + ";" + a, {a, b}},
      {a + b, {a, b}},
      // The Id attribute's prefix, small letters.
      {"NFe" + a, {a}},
      {"nfe" + a, {a}},
      {"3526 0712 abc3 4501 de35 5500 1000 0001 2311 2345 6787", {"35260712ABC34501DE35550010000001231123456787"}},
      // What is not a key stays whole, to be told as such.
      {a.substr(0, 43), {a.substr(0, 43)}},
      {a + "\nqualquer coisa\n", {a, "QUALQUERCOISA"}},
      {"", {}},
      {" \n\t\n", {}},
  };
  // Streaming the text names the failing row, since the table rows have no labels.
  for (const Caso& c : casos) EXPECT_EQ(ChavesDoTexto(c.texto), c.chaves) << c.texto;
}

// The part after the last colon is removed only when it is a non-empty run of digits with a name
// before the colon, so "EMPRESA:" and ":123" stay whole.
TEST(Pessoa, NomeDoTitularSemODocumento) {
  EXPECT_EQ(NomeDoTitular("EMPRESA TESTE LTDA:99888777000166"), "EMPRESA TESTE LTDA");
  EXPECT_EQ(NomeDoTitular("FULANO DE TAL:12345678909"), "FULANO DE TAL");
  // Only a number after the last colon is the document.
  EXPECT_EQ(NomeDoTitular("LOJA: FILIAL CENTRO"), "LOJA: FILIAL CENTRO");
  EXPECT_EQ(NomeDoTitular("EMPRESA:"), "EMPRESA:");
  EXPECT_EQ(NomeDoTitular(":123"), ":123");
  EXPECT_EQ(NomeDoTitular("EMPRESA"), "EMPRESA");
}

// A blank goes after every fourth character and none at the end, so a short tail stays a short
// group: "12345" gives "1234 5".
TEST(Pessoa, ChaveEmGruposDeQuatro) {
  EXPECT_EQ(ChaveEmGrupos(kA), "3511 0461 4827 3500 0193 5500 1000 0045 6710 1234 5678");
  EXPECT_EQ(ChaveEmGrupos("12345"), "1234 5");
  EXPECT_EQ(ChaveEmGrupos(""), "");
}

// Only an exact yyyy-mm-dd start is rewritten, with any time part dropped; "2026-1-03" and an
// already Brazilian date come back unchanged. Values get dot thousands and two comma decimals
// ("999.1" gives "999,10"); a negative value and a value with three decimals are returned as
// given.
TEST(Pessoa, DatasEValoresNaFormaBrasileira) {
  const std::vector<std::pair<std::string, std::string>> datas = {{"2026-11-03T10:15:00-03:00", "03/11/2026"},
                                                                  {"2026-01-31", "31/01/2026"},
                                                                  {"", ""},
                                                                  {"03/11/2026", "03/11/2026"},
                                                                  {"2026-1-03", "2026-1-03"}};
  for (const auto& [dado, esperado] : datas) EXPECT_EQ(DataBrasileira(dado), esperado) << dado;
  const std::vector<std::pair<std::string, std::string>> valores = {
      {"1234.5", "1.234,50"}, {"0.00", "0,00"},    {"1234567.89", "1.234.567,89"},
      {"100", "100,00"},      {"999.1", "999,10"}, {"", ""},
      {"-1.00", "-1.00"},     {"1.234", "1.234"}};
  for (const auto& [dado, esperado] : valores) EXPECT_EQ(ValorBrasileiro(dado), esperado) << dado;
}

TEST(Pessoa, DiasAteOVencimento) {
  using namespace std::chrono;
  // At 10:00 a shift of one hour never crosses midnight, so the cases below show how the days are
  // counted, not which calendar date the time falls on.
  const system_clock::time_point agora = sys_days{2026y / 12 / 13} + 10h;
  EXPECT_EQ(DiasAte(agora + days{30} + 1h, agora), 30);
  // The target falls on the thirtieth calendar day but gives 29, so only full 24-hour spans count.
  // One hour earlier gives -1, not 0, so the count floors toward minus infinity rather than toward
  // zero.
  EXPECT_EQ(DiasAte(agora + days{30} - 1h, agora), 29);
  EXPECT_EQ(DiasAte(agora + 1h, agora), 0);
  EXPECT_EQ(DiasAte(agora - 1h, agora), -1);
}

}  // namespace
