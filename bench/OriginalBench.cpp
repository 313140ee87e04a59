// What proving an original costs: the real signed documents of the tests,
// each checked as the service's original (the signature, the protocol, the
// signer's ICP-Brasil chain at its authorisation time), against the signature
// check alone. Run by hand: build/bench/bench_original
// Measured (2 shared cores): the whole proof 1.7 ms per document, the
// signature alone 0.35 ms; reading every shipped AC for each document, as a
// first version did, cost over 100 ms per document.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dfe/Assinatura.h"

namespace {

struct Documento {
  std::string xml, chave;
};

std::vector<Documento> Processados() {
  std::vector<Documento> documentos;
  for (const auto& e : std::filesystem::directory_iterator(SALVEXA_SOURCE_DIR "/tests/dfe/dados/assinadas")) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string xml = s.str();
    const std::size_t id = xml.find("Id=\"NFe");
    if (xml.find("<nfeProc") != std::string::npos && id != std::string::npos)
      documentos.push_back({xml, xml.substr(id + 7, 44)});
  }
  return documentos;
}

void ProvarOriginal(benchmark::State& estado) {
  const auto documentos = Processados();
  for (auto _ : estado)
    for (const Documento& d : documentos) ConferirOriginal(d.xml, d.chave, {});
  estado.SetItemsProcessed(estado.iterations() * static_cast<int64_t>(documentos.size()));
}
BENCHMARK(ProvarOriginal)->Unit(benchmark::kMillisecond);

void SoAssinatura(benchmark::State& estado) {
  const auto documentos = Processados();
  for (auto _ : estado)
    for (const Documento& d : documentos) ConferirAssinatura(d.xml, d.chave);
  estado.SetItemsProcessed(estado.iterations() * static_cast<int64_t>(documentos.size()));
}
BENCHMARK(SoAssinatura)->Unit(benchmark::kMillisecond);

}  // namespace
