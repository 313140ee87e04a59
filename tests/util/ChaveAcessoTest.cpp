#include "util/ChaveAcesso.h"

#include <gtest/gtest.h>

#include <string>

#include "util/kxnAuxiliar.h"

namespace {

// The published examples: a CT-e key with an alphanumeric CNPJ, a key built
// from the example CNPJ 12.ABC.345/01DE-35, and a real all-digit key.
constexpr const char* kChaveCTe = "3526050X0J92JY000196570010000006041448679011";
constexpr const char* kChaveAlfanumerica = "35260712ABC34501DE35550010000001231123456787";
constexpr const char* kChaveNumerica = "35170349607369000156550010000229481398694060";

TEST(ChaveAcesso, ChavesEDigitos) {
  struct Caso {
    const char* chave;
    bool valida;
  };
  const Caso casos[] = {
      {kChaveCTe, true},
      {kChaveAlfanumerica, true},
      {kChaveNumerica, true},
      {"35260712ABC34501DE35550010000001231123456788", false},  // check digit
      {"35170349607369000156550010000229481398694061", false},  // check digit of an all-digit key
      {"35260712abc34501de35550010000001231123456787", false},  // lower case is not a key, only input
      // Letters outside the CNPJ's root and order, each with the check digit the rule would give it.
      {"35260A12ABC34501DE35550010000001231123456783", false},   // position 6
      {"35260712ABC34501DEA5550010000001231123456781", false},   // position 19: the CNPJ's check digits
      {"35260712ABC34501DE355500100000012311234567A0", false},   // position 43
      {"35260712ABC34501DE3555001000000123112345678A", false},   // the check digit itself
      {"35260712ABC34501DE3555001000000123112345678", false},    // 43 characters
      {"35260712ABC34501DE355500100000012311234567870", false},  // 45
      {"35260712ABC34501DE35 550010000001231123456787", false},
      {"", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(EChaveAcesso(c.chave), c.valida) << c.chave;
  EXPECT_EQ(DigitoDaChave(std::string(kChaveAlfanumerica).substr(0, 43)), 7);
  EXPECT_EQ(DigitoDaChave(std::string(kChaveCTe).substr(0, 43)), 1);
  EXPECT_EQ(DigitoDaChave(std::string(kChaveNumerica).substr(0, 43)), 0);
  EXPECT_EQ(DigitoDaChave("123"), -1);
}

TEST(ChaveAcesso, ComoAsPessoasCopiam) {
  struct Caso {
    const char* texto;
    const char* chave;
  };
  const Caso casos[] = {
      {"3526 0712 abc3 4501 de35 5500 1000 0001 2311 2345 6787", kChaveAlfanumerica},  // as a DANFE prints it
      {"35.2607.12.ABC.345/01DE-35-55-001-000.000.123-1.1234.5678-7\n", kChaveAlfanumerica},
      {"\t35170349607369000156550010000229481398694060\r\n", kChaveNumerica},
      {"NFe35170349607369000156550010000229481398694060", kChaveNumerica},  // the invoice's Id
      {"nfe35260712abc34501de35550010000001231123456787", kChaveAlfanumerica},
      {kChaveNumerica, kChaveNumerica},
      {"3517_0349", "3517_0349"},  // other characters stay, so the text stays no key
      {"", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(NormalizarChave(c.texto), c.chave) << c.texto;
  EXPECT_TRUE(EChaveAcesso(NormalizarChave("3526 0712 abc3 4501 de35 5500 1000 0001 2311 2345 6787")));
}

// The invoice's key check (NFe + key, UF, month, CNPJ) takes the letters too.
TEST(ChaveAcesso, ConferenciaDaNotaAceitaCnpjAlfanumerico) {
  EXPECT_TRUE(ConferirChaveAcesso(std::string("NFe") + kChaveAlfanumerica));
  EXPECT_TRUE(ConferirChaveAcesso(std::string("NFe") + kChaveNumerica));
  EXPECT_FALSE(ConferirChaveAcesso(std::string("NFe") + "35260712ABC34501DE35550010000001231123456788"));
  struct Caso {
    const char* cnpj;
    bool valido;
  };
  const Caso cnpjs[] = {{"12ABC34501DE35", true}, {"0X0J92JY000196", true},  {"00000000E08G12", true},
                        {"PC3D315K000193", true}, {"12ABC34501DE36", false}, {"12ABC34501DE3A", false}};
  for (const Caso& c : cnpjs) {
    bool valido = false;
    try {
      valido = ConferirCNPJ(c.cnpj);
    } catch (const std::exception&) {
      valido = false;
    }
    EXPECT_EQ(valido, c.valido) << c.cnpj;
  }
}

}  // namespace
