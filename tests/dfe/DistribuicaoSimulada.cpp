#include "DistribuicaoSimulada.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "dfe/Xml.h"

namespace teste {

namespace {

std::string Nsu(std::size_t n) {
  char texto[24];
  std::snprintf(texto, sizeof texto, "%015zu", n);
  return texto;
}

std::string Ret(int cStat, const std::string& motivo, std::size_t ult, std::size_t max, const std::string& lote) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
         "soap-envelope\"><soap:Body><nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
         "NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult><retDistDFeInt versao=\"1.01\" "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>1</tpAmb><verAplic>1.7.8</verAplic><cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>" + motivo +
         "</xMotivo><dhResp>2026-11-10T09:00:00-03:00</dhResp><ultNSU>" + Nsu(ult) + "</ultNSU><maxNSU>" + Nsu(max) +
         "</maxNSU>" + lote +
         "</retDistDFeInt></nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body>"
         "</soap:Envelope>";
}

}  // namespace

std::string DocZip(const std::string& dados) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string saida(deflateBound(&z, dados.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  const int r = deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return dfexml::CodificarBase64(saida);
}

void DistribuicaoSimulada::Acrescentar(std::string schema, std::string xml) {
  zips_.push_back(DocZip(xml));
  fila_.push_back({std::move(schema), std::move(xml)});
}

std::string DistribuicaoSimulada::Responder(const std::string& pedido, std::chrono::system_clock::time_point agora) {
  const std::size_t i = pedido.find("<ultNSU>");
  if (i == std::string::npos) throw std::runtime_error("not a distNSU request");
  const std::string texto = pedido.substr(i + 8, 15);
  pedidos.push_back(texto);
  const std::size_t ult = std::stoull(texto), max = fila_.size();
  const auto bloquear = [&](const char* motivo) {
    ++bloqueios;
    bloqueio_ = agora;
    return Ret(656, std::string("Rejeicao: Consumo Indevido (") + motivo + ")", ult_.value_or(0), 0, "");
  };
  using std::chrono::hours;
  // A repeat of the previous request (its reply was lost) is let through, even after "nothing more".
  const bool repeticao = ult_ && anterior_ && ult == *anterior_ && ult != *ult_;
  if (bloqueio_ && agora < *bloqueio_ + hours(1)) return bloquear("Bloqueio em andamento");
  if (!repeticao && fim_ && agora < *fim_ + hours(1)) return bloquear("Deve ser aguardado 1 hora");
  if ((ult_ && ult != *ult_ && !repeticao) || ult > max) return bloquear("Deve ser utilizado o ultNSU");
  if (repeticao) ++repeticoes;
  anterior_ = ult;
  const std::size_t fim = std::min(max, ult + 50);
  ult_ = fim;
  if (fim >= max) fim_ = agora;
  if (fim == ult) return Ret(137, "Nenhum documento localizado", max, max, "");
  std::string lote = "<loteDistDFeInt>";
  for (std::size_t n = ult; n < fim; ++n)
    lote += "<docZip NSU=\"" + Nsu(n + 1) + "\" schema=\"" + fila_[n].schema + "\">" + zips_[n] + "</docZip>";
  lote += "</loteDistDFeInt>";
  return Ret(138, "Documento localizado", fim, max, lote);
}

}  // namespace teste
