#pragma once
// The distribution by NSU in process, as the real service and tests/dfe/
// servico.py answer it: a queue served 50 documents per reply, ultNSU and
// maxNSU, 137 at the end, and 656 for a request that does not continue from
// the last ultNSU (a repeat of the previous one is allowed and counted) or
// comes within the hour after "nothing more". For unit tests and benchmarks.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace teste {

class DistribuicaoSimulada {
 public:
  struct Documento {
    std::string schema, xml;
  };
  void Acrescentar(std::string schema, std::string xml);
  // The reply to one SOAP request (distNSU only) at `agora`.
  std::string Responder(const std::string& pedido, std::chrono::system_clock::time_point agora);

  std::vector<std::string> pedidos;  // the ultNSU of each request, in order
  std::size_t repeticoes = 0, bloqueios = 0;
  const std::vector<Documento>& fila() const { return fila_; }

 private:
  std::vector<Documento> fila_;
  std::vector<std::string> zips_;  // base64(gzip) of each, made once
  std::optional<std::size_t> ult_, anterior_;
  std::optional<std::chrono::system_clock::time_point> fim_, bloqueio_;
};

// base64 of the gzip of `dados`.
std::string DocZip(const std::string& dados);

}  // namespace teste
