#pragma once
// The ICP-Brasil certificates shipped with the program (data/icp-brasil,
// embedded at build time), one PEM certificate per entry.

#include <span>
#include <string_view>

struct CertificadoEmbutido {
  std::string_view nomeComum;  // the subject's common name, to find an issuer without reading them all
  std::string_view pem;
};

// The roots that anchor e-CNPJ and e-CPF certificates: the trust anchors.
std::span<const CertificadoEmbutido> RaizesIcpBrasil();
// The ACs below them, current and expired: untrusted helpers for the chain.
std::span<const CertificadoEmbutido> IntermediariasIcpBrasil();
