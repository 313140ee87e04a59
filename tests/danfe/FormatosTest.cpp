// The Brazilian forms of the DANFE's values, and the volumes added up from several groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "danfe/Formatos.h"
#include "danfe/Nota.h"

namespace {

TEST(Formatos, DecimalInTheBrazilianFormLosesNoDigit) {
  struct Caso {
    std::string valor;
    int casas;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"3251.92", 2, "3.251,92"},
      {"0.10", 2, "0,10"},
      {"-1234.5", 2, "-1.234,50"},
      {"00012.00", 2, "12,00"},
      {"1234567.8900", 4, "1.234.567,8900"},
      {"12.3456000000", 4, "12,3456"},
      {"7.8500000001", 4, "7,8500000001"},
      {"120", 4, "120,0000"},
      {"198.700", 3, "198,700"},
      {"100", 0, "100"},
      {"", 2, ""},
      {"abc", 2, "abc"},
      {"1,5", 2, "1,5"},
      {"99999999999999999999.99", 2, "99.999.999.999.999.999.999,99"},
  };
  for (const Caso& c : casos) EXPECT_EQ(danfe::Decimal(c.valor, c.casas), c.esperado) << c.valor;
}

TEST(Formatos, DocumentsDatesAndNumbers) {
  EXPECT_EQ(danfe::CnpjCpf("34128745000152"), "34.128.745/0001-52");
  EXPECT_EQ(danfe::CnpjCpf("12ABC34501DE35"), "12.ABC.345/01DE-35");
  EXPECT_EQ(danfe::CnpjCpf("12ABC34501DEAB"), "12ABC34501DEAB");  // letters only in the first 12
  // Only ten or eleven digits get the area-code form, so a twelve-digit number comes back exactly
  // as given.
  EXPECT_EQ(danfe::CnpjCpf("68161506099"), "681.615.060-99");
  EXPECT_EQ(danfe::CnpjCpf("PASSAPORTE123"), "PASSAPORTE123");
  EXPECT_EQ(danfe::Cep("04133200"), "04133-200");
  EXPECT_EQ(danfe::Fone("1150584400"), "(11) 5058-4400");
  EXPECT_EQ(danfe::Fone("11950584400"), "(11) 95058-4400");
  EXPECT_EQ(danfe::Fone("551912345678"), "551912345678");
  EXPECT_EQ(danfe::Data("2018-08-17T15:29:34-03:00"), "17/08/2018");
  EXPECT_EQ(danfe::Data("2011-04-12"), "12/04/2011");
  EXPECT_EQ(danfe::Hora("2018-08-17T15:29:34-03:00"), "15:29:34");
  // A date with no time part gives an empty hour rather than a made-up one.
  EXPECT_EQ(danfe::Hora("2011-04-12"), "");
  // The number is zero-padded to nine digits and grouped in threes: "4567" becomes 000004567, then
  // "000.004.567".
  EXPECT_EQ(danfe::NumeroNF("4567"), "000.004.567");
  EXPECT_EQ(danfe::Serie("1"), "001");
  // The 44-character key is split into eleven groups of four, with letters kept as they are.
  EXPECT_EQ(danfe::ChaveEmGrupos("35260712ABC34501DE35550010000001231123456787"),
            "3526 0712 ABC3 4501 DE35 5500 1000 0001 2311 2345 6787");
  // The freight codes mean different things in layout 2.00 and 4.00.
  EXPECT_EQ(danfe::ModalidadeFrete("0", "2.00"), "0 - Por conta do emitente");
  EXPECT_EQ(danfe::ModalidadeFrete("0", "4.00"), "0 - Por conta do remetente (CIF)");
  EXPECT_EQ(danfe::ModalidadeFrete("9", "2.00"), "9 - Sem frete");
  // Code 7 has no text under layout 4.00, so only the code itself is returned.
  EXPECT_EQ(danfe::ModalidadeFrete("7", "4.00"), "7");
}

// Wraps the given vol elements in a minimal nfeProc of layout 4.00 with a modFrete, which is
// enough for LerNota to read the transp group.
std::string ComVolumes(const std::string& volumes) {
  return R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe versao="4.00" )"
         R"(Id="NFe35180834128745000152550010000476861118934859"><transp><modFrete>0</modFrete>)" +
         volumes + "</transp></infNFe></NFe></nfeProc>";
}

// The quantities add up (3 + 40 = 43). A species shared by every group is kept, and different
// species give VÁRIOS. A single weight stays as written ("1.5"), while summed weights are written
// with three places (0.100 + 2.905 = "3.005", and a lone "1" beside a weightless group gives
// "1.000"). A non-integer qVol, or a weight sum beyond exact range, gives VÁRIOS in that field
// alone.
TEST(LerNota, SeveralVolumeGroupsAreAddedUpExactly) {
  struct Caso {
    std::string nome, volumes, qVol, esp, pesoB;
  };
  const std::string varios = "VÁRIOS";
  std::string pesados;  // ten of the heaviest the layout writes: beyond what is added up exactly
  for (int i = 0; i < 10; ++i) pesados += "<vol><pesoB>999999999999999.999</pesoB></vol>";
  const std::vector<Caso> casos = {
      {"um", "<vol><qVol>3</qVol><esp>CAIXA</esp><pesoB>1.5</pesoB></vol>", "3", "CAIXA", "1.5"},
      {"dois",
       "<vol><qVol>3</qVol><esp>CAIXA</esp><pesoB>0.100</pesoB></vol>"
       "<vol><qVol>40</qVol><esp>CAIXA</esp><pesoB>2.905</pesoB></vol>",
       "43", "CAIXA", "3.005"},
      {"especies diferentes", "<vol><esp>CAIXA</esp><pesoB>1</pesoB></vol><vol><esp>FARDO</esp></vol>", "", varios,
       "1.000"},
      {"valor fora da forma", "<vol><qVol>1</qVol></vol><vol><qVol>2.5</qVol></vol>", varios, "", ""},
      {"soma fora do alcance", pesados, "", "", varios},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case parses a fresh document, so no totals carry over between cases.
    const danfe::Nota n = danfe::LerNota(ComVolumes(c.volumes));
    EXPECT_EQ(n.qVol, c.qVol);
    EXPECT_EQ(n.esp, c.esp);
    EXPECT_EQ(n.pesoB, c.pesoB);
  }
}

}  // namespace
