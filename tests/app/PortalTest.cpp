/*
 * Tests the portal helpers in app/Portal.h. The helpers read the configuration through a lookup
 * callback, report a bad configuration, build and recognise the portal's page addresses, and
 * choose the first key. They also check the form before it is sent, build the script that fills
 * the form, and turn browser progress into a bar state. Each test gives a map in place of the
 * environment to LerConfiguracao. The TConfiguracaoPortal it returns is then passed to every
 * address function, which is why hosts with odd ports are run through all of them.
 */
#include "app/Portal.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr std::string_view kChave = "35110461482735000193550010000045671012345678";

// A name missing from the map reads as unset (nullopt). The dir argument is passed on as the
// second argument, and the default case shows it becomes Diretorio when SALVEXA_DIR gives none.
TConfiguracaoPortal Configuracao(std::map<std::string, std::string> variaveis, std::string_view dir = "/") {
  return LerConfiguracao(
      [&](std::string_view nome) -> std::optional<std::string> {
        const auto achado = variaveis.find(std::string(nome));
        if (achado == variaveis.end()) return std::nullopt;
        return achado->second;
      },
      dir);
}

// With no variables the built-in host and content ID are used and no problem is reported. A host
// from the environment is stored in small letters, and an empty variable counts as unset.
TEST(Portal, ConfiguracaoPadraoEDoAmbiente) {
  const TConfiguracaoPortal padrao = Configuracao({});
  EXPECT_EQ(padrao.Host, kHostPortalPadrao);
  EXPECT_EQ(padrao.IdConteudo, kIdConteudoPadrao);
  EXPECT_EQ(padrao.Diretorio, "/");
  EXPECT_EQ(ProblemaConfiguracao(padrao), "");

  const TConfiguracaoPortal outra = Configuracao(
      {{"SALVEXA_PORTAL_HOST", "LocalHost:8443"}, {"SALVEXA_PORTAL_CONTENT_ID", "abc="}, {"SALVEXA_DIR", "/tmp/x"}});
  EXPECT_EQ(outra.Host, "localhost:8443");  // browsers report host names in small letters
  EXPECT_EQ(outra.IdConteudo, "abc=");
  EXPECT_EQ(outra.Diretorio, "/tmp/x");

  // An empty variable keeps the default, as an unset one does.
  EXPECT_EQ(Configuracao({{"SALVEXA_PORTAL_HOST", ""}, {"SALVEXA_DIR", ""}}).Diretorio, "/");

  // The output directory must be there before the portal is asked anything.
  EXPECT_NE(ProblemaConfiguracao(Configuracao({{"SALVEXA_DIR", "/nao/existe"}})), "");
  // This path exists but is a regular file, so the check must require a directory, not just an
  // existing path.
  EXPECT_NE(ProblemaConfiguracao(Configuracao({{"SALVEXA_DIR", SALVEXA_SOURCE_DIR "/CMakeLists.txt"}})), "");
}

// A host must be a name, an IPv4 address or a bracketed IPv6 address, with a port of 1 to 65535 if
// a colon is given; no path, user part or open bracket is allowed. A content ID may hold "=" and
// percent escapes but not "&", a blank or "#".
TEST(Portal, ConfiguracaoRecusada) {
  struct Caso {
    const char* host;
    const char* conteudo;
    bool aceita;
  };
  const Caso casos[] = {
      {"127.0.0.1:8080", "XbSeqxE8pl8=", true},
      {"[::1]:8443", "XbSeqxE8pl8=", true},
      {"portal.example", "a%2Bb", true},
      {"host:0", "x", false},
      {"host:65536", "x", false},
      {"host:", "x", false},
      {":80", "x", false},
      {"host/path", "x", false},
      {"user@host", "x", false},
      {"[::1", "x", false},
      {"host", "a&b=c", false},  // would add a query key of its own
      {"host", "a b", false},    // a browser would encode the blank and never match
      {"host", "a#b", false},
  };
  for (const Caso& c : casos) {
    TConfiguracaoPortal config =
        Configuracao({{"SALVEXA_PORTAL_HOST", c.host}, {"SALVEXA_PORTAL_CONTENT_ID", c.conteudo}});
    EXPECT_EQ(ProblemaConfiguracao(config).empty(), c.aceita) << c.host << " " << c.conteudo;
  }
}

// Pages are told apart by the full address: scheme, host with port, path case and whole query. The
// two query pages are matched on http, the viewing and not-found pages on https, and any other
// address is Inesperada.
TEST(Portal, ReconhecePaginasPeloEnderecoExato) {
  const TConfiguracaoPortal config = Configuracao({{"SALVEXA_PORTAL_HOST", "localhost:8080"}});
  struct Caso {
    const char* endereco;
    TPaginaPortal pagina;
  };
  const Caso casos[] = {
      {"http://localhost:8080/portal/consulta.aspx?tipoConsulta=completa&tipoConteudo=XbSeqxE8pl8=",
       TPaginaPortal::Consulta},
      {"https://localhost:8080/portal/visualizacaoNFe/completa/Default.aspx", TPaginaPortal::Visualizacao},
      {"http://localhost:8080/portal/consultaCompleta.aspx?tipoConteudo=XbSeqxE8pl8=", TPaginaPortal::ConsultaCompleta},
      {"https://localhost:8080/portal/inexistente_completa.aspx", TPaginaPortal::Inexistente},
      // Letter case, scheme, query and port all count.
      {"http://localhost:8080/Portal/consulta.aspx?tipoConsulta=completa&tipoConteudo=XbSeqxE8pl8=",
       TPaginaPortal::Inesperada},
      {"https://localhost:8080/portal/consulta.aspx?tipoConsulta=completa&tipoConteudo=XbSeqxE8pl8=",
       TPaginaPortal::Inesperada},
      {"http://localhost:8080/portal/consulta.aspx?tipoConsulta=completa&tipoConteudo=XbSeqxE8pl8=&x=1",
       TPaginaPortal::Inesperada},
      {"http://localhost:8081/portal/consultaCompleta.aspx?tipoConteudo=XbSeqxE8pl8=", TPaginaPortal::Inesperada},
      // The print page is only ever navigated to.
      {"https://localhost:8080/PORTAL/visualizacaoNFe/completa/impressao.aspx", TPaginaPortal::Inesperada},
      {"", TPaginaPortal::Inesperada},
  };
  for (const Caso& c : casos) EXPECT_EQ(ReconhecerPagina(c.endereco, config), c.pagina) << c.endereco;
  // The print page uses the capitalised PORTAL path, which is why ReconhecerPagina never matches
  // it; the captcha image is fetched over http.
  EXPECT_EQ(EnderecoImpressao(config), "https://localhost:8080/PORTAL/visualizacaoNFe/completa/impressao.aspx");
  EXPECT_EQ(EnderecoCaptcha(config), "http://localhost:8080/scripts/srf/intercepta/captcha.aspx?opt=image");
}

// Port 80 is left out only from http addresses and 443 only from https, while the other scheme
// keeps it. Leading zeros go, so "08080" gives 8080, and IPv6 hosts keep their brackets.
TEST(Portal, PortaPadraoComoONavegadorMostra) {
  // The browser drops a scheme's default port and leading zeros from the
  // location: the addresses built here must do the same, or no page is known.
  struct Caso {
    const char* host;
    const char* consulta;      // http
    const char* visualizacao;  // https
  };
  const Caso casos[] = {
      {"localhost:80", "http://localhost/portal/consulta.aspx", "https://localhost:80/portal/visualizacaoNFe"},
      {"localhost:443", "http://localhost:443/portal/consulta.aspx", "https://localhost/portal/visualizacaoNFe"},
      {"localhost:08080", "http://localhost:8080/portal/consulta.aspx",
       "https://localhost:8080/portal/visualizacaoNFe"},
      {"[::1]:80", "http://[::1]/portal/consulta.aspx", "https://[::1]:80/portal/visualizacaoNFe"},
      {"[::1]", "http://[::1]/portal/consulta.aspx", "https://[::1]/portal/visualizacaoNFe"},
  };
  for (const Caso& c : casos) {
    const TConfiguracaoPortal config = Configuracao({{"SALVEXA_PORTAL_HOST", c.host}});
    EXPECT_EQ(ProblemaConfiguracao(config), "") << c.host;
    EXPECT_TRUE(EnderecoConsulta(config).starts_with(c.consulta)) << EnderecoConsulta(config);
    EXPECT_TRUE(EnderecoVisualizacao(config).starts_with(c.visualizacao)) << EnderecoVisualizacao(config);
  }
  // The same rule applies when matching: with "portal.example:80" the http page matches without a
  // port and the https page matches with ":80".
  const TConfiguracaoPortal config = Configuracao({{"SALVEXA_PORTAL_HOST", "portal.example:80"}});
  EXPECT_EQ(ReconhecerPagina("http://portal.example/portal/consultaCompleta.aspx?tipoConteudo=XbSeqxE8pl8=", config),
            TPaginaPortal::ConsultaCompleta);
  EXPECT_EQ(ReconhecerPagina("https://portal.example:80/portal/inexistente_completa.aspx", config),
            TPaginaPortal::Inexistente);
  EXPECT_EQ(EnderecoCaptcha(config), "http://portal.example/scripts/srf/intercepta/captcha.aspx?opt=image");
}

// Both constants are converted from Windows-1252 before the search. If UTF-8 text had been taken
// as 1252 and converted again, "é" (C3 A9) would become C3 83 C2 A9. The check looks for C3 83
// followed by C2 because a correct "NÃO" holds C3 83 followed by "O".
TEST(Portal, TextosSobreEmPortugues) {
  // The tab's texts are Windows-1252 like every text of the window: read
  // back as UTF-8 they show their accents, not "Ã©".
  const std::string sobre = win1252::ParaUtf8(kTextoSobre);
  const std::string aviso = win1252::ParaUtf8(kAvisoSobre);
  EXPECT_NE(sobre.find("Este projeto \xC3\xA9 mantido"), std::string::npos) << sobre;
  EXPECT_NE(sobre.find("modifica\xC3\xA7\xC3\xB5"
                       "es constantes"),
            std::string::npos)
      << sobre;
  EXPECT_NE(aviso.find("N\xC3\x83O SUBSTITUEM"), std::string::npos) << aviso;
  for (const std::string& texto : {sobre, aviso}) EXPECT_EQ(texto.find("\xC3\x83\xC2"), std::string::npos) << texto;
}

// The argument, when given, is the only source: a wrong-length argument gives nullopt even though
// the clipboard holds a key. Only the length of 44 is checked, and blanks count toward it.
TEST(Portal, ChaveInicial) {
  const std::string chave(kChave);
  // The argument wins over the clipboard; either is taken as it is, not trimmed.
  EXPECT_EQ(ChaveInicial(chave, "outra coisa"), chave);
  EXPECT_EQ(ChaveInicial(std::nullopt, chave), chave);
  EXPECT_EQ(ChaveInicial(std::nullopt, chave.substr(0, 43)), std::nullopt);
  EXPECT_EQ(ChaveInicial(std::nullopt, " " + chave), std::nullopt);
  EXPECT_EQ(ChaveInicial(chave.substr(1), chave), std::nullopt);
  EXPECT_EQ(ChaveInicial(std::nullopt, ""), std::nullopt);
  // 44 characters of any kind pass here; the check at OK rejects them.
  EXPECT_EQ(ChaveInicial(std::string(44, 'x'), ""), std::string(44, 'x'));
}

// The key is checked before the captcha. A key must be 44 characters with a matching check digit,
// and letters are allowed only in the issuer's CNPJ field. A captcha must reach four characters; a
// blank inside counts, but an all-blank one is short.
TEST(Portal, ConferenciaAntesDoEnvio) {
  struct Caso {
    std::string chave;
    std::string captcha;
    TConferenciaConsulta esperado;
  };
  const std::string chave(kChave);
  const Caso casos[] = {
      {chave, "AB12", TConferenciaConsulta::Ok},
      {chave, "ab 1", TConferenciaConsulta::Ok},
      {chave.substr(0, 43) + "9", "AB12", TConferenciaConsulta::ChaveInvalida},  // check digit
      {chave.substr(0, 43), "AB12", TConferenciaConsulta::ChaveInvalida},
      {"", "AB12", TConferenciaConsulta::ChaveInvalida},
      {chave, "AB1", TConferenciaConsulta::CaptchaCurto},
      {chave, "    ", TConferenciaConsulta::CaptchaCurto},
      {chave, "", TConferenciaConsulta::CaptchaCurto},
      // The key is checked first.
      {"123", "", TConferenciaConsulta::ChaveInvalida},
      // An issuer with an alphanumeric CNPJ (2026); letters elsewhere are no key.
      {"35260712ABC34501DE35550010000001231123456787", "AB12", TConferenciaConsulta::Ok},
      {"35260712ABC34501DE35550010000001231123456788", "AB12", TConferenciaConsulta::ChaveInvalida},
      {"35260A12ABC34501DE35550010000001231123456783", "AB12", TConferenciaConsulta::ChaveInvalida},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(ConferirConsulta(c.chave, c.captcha), c.esperado) << c.chave << " [" << c.captcha << "]";
}

TEST(Portal, LiteralJavaScriptNaoDeixaOTextoEscapar) {
  EXPECT_EQ(LiteralJavaScript("AB12"), "\"AB12\"");
  EXPECT_EQ(LiteralJavaScript("a\"b"), "\"a\\u0022b\"");
  EXPECT_EQ(LiteralJavaScript("a\\"), "\"a\\u005C\"");
  EXPECT_EQ(LiteralJavaScript("'</script>"), "\"\\u0027\\u003C/script\\u003E\"");
  EXPECT_EQ(LiteralJavaScript("\n\r"), "\"\\u000A\\u000D\"");
  EXPECT_EQ(LiteralJavaScript("ção"_cp), "\"\\u00E7\\u00E3o\"");
  EXPECT_EQ(LiteralJavaScript("\x80"), "\"\\u20AC\"");  // the euro sign of the code page
}

// The element names and both values go in as literals. The checks on order require the element
// lookup to come before the first assignment, and every assignment to come before the click.
TEST(Portal, ScriptDoFormulario) {
  const std::string script = ScriptEnviarFormulario(kChave, "a\"b");
  for (std::string_view nome : {kCampoChave, kCampoCaptcha, kBotaoConsultar})
    EXPECT_NE(script.find(LiteralJavaScript(nome)), std::string::npos) << nome;
  // Key digits need no escaping, so the key appears in the script exactly as given.
  EXPECT_NE(script.find("= \"" + std::string(kChave) + "\""), std::string::npos);
  EXPECT_NE(script.find("\"a\\u0022b\""), std::string::npos);
  // Nothing is set before every element has been found.
  EXPECT_LT(script.find("return nomes[i]"), script.find(".value ="));
  EXPECT_LT(script.find(".value ="), script.find(".click()"));
}

// The bar is hidden when the maximum is 0 or the progress is outside 0 to maximum; with a maximum
// of 100, the position equals the progress.
TEST(Portal, Progresso) {
  struct Caso {
    int progresso, maximo;
    bool visivel;
    int posicao;
  };
  const Caso casos[] = {
      {10, 0, false, 0},     {0, 100, true, 0},   {40, 100, true, 40},
      {100, 100, true, 100}, {-1, 100, false, 0}, {101, 100, false, 0},
  };
  for (const Caso& c : casos) {
    const TEstadoProgresso e = CalcularProgresso(c.progresso, c.maximo);
    EXPECT_EQ(e.Visivel, c.visivel) << c.progresso << "/" << c.maximo;
    // The position of a hidden bar is left unchecked.
    if (e.Visivel) {
      EXPECT_EQ(e.Posicao, c.posicao);
    }
  }
}

}  // namespace
