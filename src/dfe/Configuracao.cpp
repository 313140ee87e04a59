/*
 * Builds the service client's settings from environment variables, filling each unset or empty one
 * with a default that depends on the environment, and afterwards checks that both addresses and
 * the extra CA file can be used.
 */
#include "dfe/Configuracao.h"

#include <cstdlib>
#include <fstream>

#include "dfe/Guarda.h"
#include "dfe/Segredos.h"
#include "dfe/Token.h"

namespace {

// An unset variable and one set to an empty string both yield `padrao`.
std::string Variavel(const char* nome, const char* padrao) {
  const char* valor = std::getenv(nome);
  return valor && valor[0] ? valor : padrao;
}

}  // namespace

ConfiguracaoDFe LerConfiguracaoDFe(Ambiente ambiente) {
  const bool homologacao = ambiente == Ambiente::Homologacao;
  ConfiguracaoDFe config;
  config.certificado = Variavel("SALVEXA_CERT", "");
  config.senha = TirarDoAmbiente("SALVEXA_CERT_PASSWORD");
  config.pin = TirarDoAmbiente("SALVEXA_CERT_PIN");
  config.moduloPkcs11 = Variavel("SALVEXA_PKCS11_MODULE", kModuloPkcs11Padrao);
  config.consulta.ambiente = ambiente;
  config.consulta.urlDistribuicao =
      Variavel("SALVEXA_DFE_URL", homologacao ? kUrlDistribuicaoHomologacao : kUrlDistribuicaoProducao);
  config.consulta.urlEvento = Variavel("SALVEXA_EVENTO_URL", homologacao ? kUrlEventoHomologacao : kUrlEventoProducao);
  config.consulta.pastaEstado = PastaDeEstado();
  config.transporte.caExtra = Variavel("SALVEXA_CA", "");
  // The same extra CA file serves both the TLS connection and the proof of the original's signer.
  config.consulta.confianca.caExtra = config.transporte.caExtra;
  // With no state directory known, the certificate cache stays unset.
  if (!config.consulta.pastaEstado.empty())
    config.consulta.confianca.cache = config.consulta.pastaEstado / "icp-brasil";
  config.consulta.confianca.buscar = [](const std::string& url) { return BuscarCertificadoAia(url); };
  return config;
}

std::string ProblemaConfiguracaoDFe(const ConfiguracaoDFe& config) {
  if (config.consulta.urlDistribuicao.rfind("https://", 0) != 0)
    return "SALVEXA_DFE_URL: not an https:// address: " + config.consulta.urlDistribuicao;
  if (config.consulta.urlEvento.rfind("https://", 0) != 0)
    return "SALVEXA_EVENTO_URL: not an https:// address: " + config.consulta.urlEvento;
  // The file is only opened to test that it can be read; it is not parsed here.
  if (!config.transporte.caExtra.empty() && !std::ifstream(config.transporte.caExtra))
    return "SALVEXA_CA: cannot read " + config.transporte.caExtra;
  return "";
}
