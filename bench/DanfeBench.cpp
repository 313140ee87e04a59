// The DANFE of the model invoice with 99 and 990 items: the NF-e read from its
// XML text and the whole PDF drawn in memory (nothing saved). It should stay
// well under a second for 990 items and grow in proportion to the items.
//
//   build/bench/bench_danfe

#include <benchmark/benchmark.h>

#include <string>

#include "apoio/ModeloNFe.h"
#include "danfe/Danfe.h"
#include "util/Win1252.h"
#include "writer/kxnNFeW.h"

namespace {

std::string Xml(int itens) {
  TNFe nfe = modelo::NFeDeItens(itens);
  TNFeW w(nfe);
  w.GerarDocumento();
  return win1252::ParaUtf8(w.Gerador().ArquivoFormatoXML());
}

void DanfeDoXml(benchmark::State& estado) {
  const std::string xml = Xml(static_cast<int>(estado.range(0)));
  std::size_t bytes = 0;
  for (auto _ : estado) {
    bytes = danfe::DesenharDanfe(danfe::LerNota(xml)).size();
    benchmark::DoNotOptimize(bytes);
  }
  estado.counters["pdf_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(DanfeDoXml)->ArgName("itens")->Arg(99)->Arg(990)->Unit(benchmark::kMillisecond);
