// The sync of N documents (default 10,000) against the in-process stand-in of
// the distribution: the requests sent (must be ceil(N / 50)), the local work
// per document (decompress, check, save, flush per reply, index) in documents
// per second, and the peak memory the sync adds. Run by hand:
//   build/bench/bench_sincronizacao [N] [DIR]
// DIR (default: a fresh directory under /tmp) is where the files and the
// index go; it should be on the disk the company's files would be on.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dfe/DistribuicaoSimulada.h"  // tests/dfe
#include "dfe/Certificado.h"
#include "dfe/Sincronizacao.h"
#include "index/Indice.h"
#include "util/ChaveAcesso.h"

namespace {

namespace fs = std::filesystem;

std::string Ler(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Chave(int n) {
  const std::string numero = std::to_string(n);
  const std::string inicio = "3526110425201100011055001" + std::string(9 - numero.size(), '0') + numero + "100000000";
  return inicio + std::to_string(DigitoDaChave(inicio));
}

std::string Resumo(const std::string& chave) {
  return "<resNFe xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-"
         "instance\" versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>" +
         chave +
         "</chNFe><CNPJ>04252011000110</CNPJ><xNome>INDUSTRIA EMITENTE SA</xNome><IE>111222333444</IE><dhEmi>"
         "2026-11-03T10:15:00-03:00</dhEmi><tpNF>1</tpNF><vNF>1234.56</vNF><digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</"
         "digVal><dhRecbto>2026-11-03T10:15:42-03:00</dhRecbto><nProt>135260000000001</nProt><cSitNFe>1</cSitNFe>"
         "</resNFe>";
}

std::string Cancelamento(const std::string& chave) {
  return "<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>35</cOrgao><CNPJ>"
         "04252011000110</CNPJ><chNFe>" +
         chave +
         "</chNFe><dhEvento>2026-11-04T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
         "</nSeqEvento><xEvento>Cancelamento</xEvento><dhRecbto>2026-11-04T09:00:01-03:00</dhRecbto><nProt>"
         "135260000999999</nProt></resEvento>";
}

double SegundosDeCpu() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_utime.tv_sec + uso.ru_stime.tv_sec + (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

long PicoKiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::stoi(argv[1]) : 10000;
  const fs::path pasta =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("salvexa-bench-sinc-" + std::to_string(::getpid()));
  fs::remove_all(pasta);
  fs::create_directories(pasta / "saida");

  // A real signed original (checked like any), summaries and cancellations.
  const std::string original = Ler(
      SALVEXA_SOURCE_DIR "/tests/dfe/dados/assinadas/uninfe_35111253420477000192550550000033071213028272-procNFe.xml");
  teste::DistribuicaoSimulada servico;
  for (int i = 0; i < total; ++i) {
    if (i % 10 == 0)
      servico.Acrescentar("procNFe_v4.00.xsd", original);
    else if (i % 20 == 1)
      servico.Acrescentar("resEvento_v1.01.xsd", Cancelamento(Chave(i - 1)));
    else
      servico.Acrescentar("resNFe_v1.01.xsd", Resumo(Chave(i)));
  }
  const long antes = PicoKiB();

  OpcoesConsulta opcoes;
  opcoes.pastaSaida = pasta / "saida";
  opcoes.pastaEstado = pasta / "estado";
  opcoes.urlDistribuicao = "https://dist.invalid/";
  Certificado certificado;
  certificado.documento = "11222333000181";
  auto agora = std::chrono::system_clock::now();
  const Postar postar = [&](const std::string&, const std::string&, const std::string& corpo) {
    return servico.Responder(corpo, agora);
  };
  Indice indice(opcoes.pastaSaida);
  AcompanhamentoSincronizacao a;
  a.aoSalvar = [&](const DocumentoSalvo& d) {
    indice.Registrar(d.descricao, d.caminho.filename().string(), d.nsu, d.invalido);
  };
  a.aoConcluirLote = [&] { indice.Concluir(); };

  const auto inicio = std::chrono::steady_clock::now();
  const double cpuAntes = SegundosDeCpu();
  const ResultadoSincronizacao r = Sincronizar(
      opcoes, certificado, postar, [&] { return agora; }, a);
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  const long depois = PicoKiB();
  const double cpu = SegundosDeCpu() - cpuAntes;

  const std::size_t esperadas = (static_cast<std::size_t>(total) + 49) / 50;
  std::printf("documentos: %d  salvos: %zu  desfecho: %s\n", total, r.Documentos(), NomeDesfecho(r.desfecho));
  std::printf("pedidos: %zu (esperados %zu)%s\n", servico.pedidos.size(), esperadas,
              servico.pedidos.size() == esperadas ? "" : "  <-- DIFERENTE");
  std::printf("tempo: %.2f s  %.0f documentos/s (decompressão, conferência, gravação, descarga por lote, índice)\n",
              segundos, r.Documentos() / segundos);
  // On a shared machine the wall time is mostly the wait for the disk's flushes.
  std::printf("cpu: %.2f s  %.0f documentos por segundo de cpu\n", cpu, r.Documentos() / cpu);
  std::printf("memória: pico %.1f MiB; a fila do serviço simulado %.1f MiB; a sincronização acrescentou %.1f MiB\n",
              depois / 1024.0, antes / 1024.0, (depois - antes) / 1024.0);
  fs::remove_all(pasta);
  return r.desfecho == Desfecho::Salvo && servico.pedidos.size() == esperadas ? 0 : 1;
}
