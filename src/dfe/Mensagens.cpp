/*
 * Builds the SOAP requests to the distribution service, either a query by access key or a request
 * from an ultNSU, and reads its answers. Reading pulls the status fields, keeps ultNSU/maxNSU only
 * when well formed, and turns each docZip from base64 and gzip back into XML under one size budget
 * for the whole batch. Each builder checks its input and throws ErroDFe before building any text.
 * The other functions check that an answer's environment matches the request's, read a resNFe
 * summary, and turn the service's timestamps with offsets into UTC instants.
 */
#include "dfe/Mensagens.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "dfe/Desfecho.h"
#include "dfe/Xml.h"
#include "util/ChaveAcesso.h"
#include "util/Win1252.h"

namespace {

using dfexml::ParaMensagem;
using dfexml::SoDigitos;

constexpr const char* kNsDistribuicao = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe";

// gzip inflated into at most `limite` bytes; nullopt when corrupt, truncated,
// followed by other bytes, or larger than the limit.
enum class Inflado { Ok, Corrompido, Grande };
// 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not raw deflate. Output comes out 64
// KiB at a time. Bytes appended before a failure stay in `saida`, so callers must throw rather
// than use it.
Inflado Inflar(const std::string& gzip, std::size_t limite, std::string& saida) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Inflado::Corrompido;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  char bloco[64 * 1024];
  int r = Z_OK;
  Inflado resultado = Inflado::Ok;
  while (r != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(bloco);
    z.avail_out = sizeof bloco;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {  // Z_BUF_ERROR here means the input ended early
      resultado = Inflado::Corrompido;
      break;
    }
    const std::size_t n = sizeof bloco - z.avail_out;
    // The check comes before the append, so `saida` never grows past `limite`. With limite 100000,
    // 90000 already held and a full 65536-byte chunk, the result is Grande and nothing of that
    // chunk is kept.
    if (saida.size() + n > limite) {
      resultado = Inflado::Grande;
      break;
    }
    saida.append(bloco, n);
  }
  // Input left after Z_STREAM_END, such as a second gzip member or trailing bytes, counts as
  // corrupt.
  if (resultado == Inflado::Ok && z.avail_in != 0) resultado = Inflado::Corrompido;
  inflateEnd(&z);
  return resultado;
}

}  // namespace

namespace {

// distDFeInt with one query element, on one line: the service rejects
// whitespace between elements.
std::string MontarDistribuicao(Ambiente ambiente, const std::string& documento, bool cpf, const std::string& pedido) {
  // A malformed CNPJ/CPF is refused here, so the request is never built or sent.
  if (!dfexml::DocumentoBemFormado(documento, cpf))
    throw ErroDFe(Desfecho::Certificado,
                  std::string(cpf ? "CPF inválido: "_cp : "CNPJ inválido: "_cp) + ParaMensagem(documento));
  const char* tag = cpf ? "CPF" : "CNPJ";
  // tpAmb is the Ambiente enum's integer value, and the query element passed in lands right after
  // the CNPJ/CPF tag.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
             "<nfeDistDFeInteresse xmlns=\"") +
         kNsDistribuicao + "\"><nfeDadosMsg><distDFeInt xmlns=\"" + dfexml::kNsNFe + "\" versao=\"1.01\"><tpAmb>" +
         std::to_string(static_cast<int>(ambiente)) + "</tpAmb><" + tag + ">" + documento + "</" + tag + ">" + pedido +
         "</distDFeInt></nfeDadosMsg></nfeDistDFeInteresse></soap12:Body></soap12:Envelope>";
}

}  // namespace

std::string MontarConsultaChave(Ambiente ambiente, const std::string& documento, bool cpf, const std::string& chave) {
  if (!EChaveAcesso(chave))
    throw ErroDFe(Desfecho::ChaveInvalida, std::string("Chave de acesso inválida: "_cp) + ParaMensagem(chave));
  return MontarDistribuicao(ambiente, documento, cpf, "<consChNFe><chNFe>" + chave + "</chNFe></consChNFe>");
}

std::string MontarDistribuicaoNSU(Ambiente ambiente, const std::string& documento, bool cpf,
                                  const std::string& ultNSU) {
  if (!SoDigitos(ultNSU, 15)) throw ErroDFe(Desfecho::Rejeitado, "ultNSU malformado: " + ParaMensagem(ultNSU));
  return MontarDistribuicao(ambiente, documento, cpf, "<distNSU><ultNSU>" + ultNSU + "</ultNSU></distNSU>");
}

RespostaDistribuicao LerRespostaDistribuicao(std::string_view soap) {
  const dfexml::Documento doc = dfexml::LerXml(soap);
  dfexml::No* ret = dfexml::ElementoDaResposta(doc, "retDistDFeInt");
  RespostaDistribuicao resposta;
  resposta.tpAmb = dfexml::TpAmb(ret);
  resposta.cStat = dfexml::CStat(ret);
  resposta.xMotivo = ParaMensagem(dfexml::Texto(dfexml::Filho(ret, dfexml::kNsNFe, "xMotivo")));
  // A value that is not exactly 15 digits leaves its field untouched.
  for (auto [nome, campo] : {std::pair{"ultNSU", &resposta.ultNSU}, std::pair{"maxNSU", &resposta.maxNSU}}) {
    const std::string valor = dfexml::Texto(dfexml::Filho(ret, dfexml::kNsNFe, nome));
    if (SoDigitos(valor, 15)) *campo = valor;
  }

  // One budget for all docZips of the batch. Each inflation is limited to what earlier documents
  // left, so a batch never holds more than kDocumentoMaximo of XML in total.
  std::size_t restante = kDocumentoMaximo;
  dfexml::No* lote = dfexml::Filho(ret, dfexml::kNsNFe, "loteDistDFeInt");
  for (dfexml::No* z : dfexml::Filhos(lote, dfexml::kNsNFe, "docZip")) {
    DocumentoDistribuido d;
    d.schema = ParaMensagem(dfexml::Atributo(z, "schema").value_or(""));
    d.nsu = ParaMensagem(dfexml::Atributo(z, "NSU").value_or(""));
    // Names the schema and, when present, the NSU in every error about this document.
    const std::string qual = " (schema \"" + d.schema + "\"" + (d.nsu.empty() ? std::string() : ", NSU " + d.nsu) + ")";
    const std::optional<std::string> gzip = dfexml::DecodificarBase64(dfexml::Texto(z));
    if (!gzip)
      throw ErroDFe(Desfecho::DocumentoInvalido,
                    std::string("O documento recebido não está em base64"_cp) + qual + ".");
    switch (Inflar(*gzip, restante, d.xml)) {
      case Inflado::Ok:
        break;
      case Inflado::Corrompido:
        throw ErroDFe(Desfecho::DocumentoInvalido,
                      std::string("O documento recebido não é um gzip íntegro"_cp) + qual + ".");
      case Inflado::Grande:
        // Shifting by 20 gives whole MiB, rounded down.
        throw ErroDFe(Desfecho::DocumentoInvalido, std::string("O documento recebido passa de "_cp) +
                                                       std::to_string(kDocumentoMaximo >> 20) + " MiB descomprimido" +
                                                       qual + ".");
    }
    // Cannot go below zero, since Inflar kept the document within `restante`.
    restante -= d.xml.size();
    resposta.documentos.push_back(std::move(d));
  }
  return resposta;
}

namespace {
std::string_view NomeAmbiente(int tpAmb) {
  if (tpAmb == 1) return "produção"_cp;
  if (tpAmb == 2) return "homologação"_cp;
  return "(não informado)"_cp;
}
}  // namespace

// Throws RespostaDivergente when the answer's tpAmb is not the requested one, with `complemento`
// appended to the explanation.
void ConferirAmbiente(int tpAmbRecebido, Ambiente pedido, std::string_view complemento) {
  if (tpAmbRecebido == static_cast<int>(pedido)) return;
  std::string texto("A resposta do serviço é do ambiente de "_cp);
  texto += NomeAmbiente(tpAmbRecebido);
  texto += ", e o pedido foi feito no de ";
  texto += NomeAmbiente(static_cast<int>(pedido));
  texto += ": ela não é sobre o que foi pedido. Nada foi gravado e nenhum evento foi enviado."_cp;
  texto += complemento;
  throw ErroDFe(Desfecho::RespostaDivergente, texto);
}

ResumoNFe LerResumo(std::string_view xml) {
  const dfexml::Documento doc = dfexml::LerXml(xml);
  dfexml::No* res = dfexml::Raiz(doc);
  const std::string chave = dfexml::Texto(dfexml::Filho(res, dfexml::kNsNFe, "chNFe"));
  // The root must be resNFe in the NFe namespace and carry a non-empty chNFe. dhRecbto may still
  // fail to parse and come back as nullopt.
  if (!dfexml::EElemento(res, dfexml::kNsNFe, "resNFe") || chave.empty())
    throw ErroDFe(Desfecho::DocumentoInvalido, std::string("O resumo recebido não é um resNFe com a chave."_cp));
  return {chave, InstanteDoServico(dfexml::Texto(dfexml::Filho(res, dfexml::kNsNFe, "dhRecbto")))};
}

std::optional<std::chrono::system_clock::time_point> InstanteDoServico(std::string_view t) {
  using namespace std::chrono;
  const auto numero = [&](std::size_t inicio, std::size_t tamanho) -> int {
    if (inicio + tamanho > t.size() || !SoDigitos(t.substr(inicio, tamanho), tamanho)) return -1;
    int n = 0;
    for (char c : t.substr(inicio, tamanho)) n = n * 10 + (c - '0');
    return n;
  };
  // Needs "YYYY-MM-DDThh:mm:ss" (19 characters) followed by at least one more, so a timestamp with
  // no zone is refused.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  const int ano = numero(0, 4), mes = numero(5, 2), dia = numero(8, 2);
  const int hora = numero(11, 2), minuto = numero(14, 2), segundo = numero(17, 2);
  // A second of 60 is accepted for a leap second and simply rolls into the next minute when added.
  if (ano < 0 || mes < 0 || dia < 0 || hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 ||
      segundo > 60)
    return std::nullopt;
  // year_month_day::ok() refuses days that do not exist, such as a 31st in a 30-day month.
  const year_month_day data{year(ano), month(static_cast<unsigned>(mes)), day(static_cast<unsigned>(dia))};
  if (!data.ok()) return std::nullopt;
  std::string_view resto = t.substr(19);
  if (!resto.empty() && resto[0] == '.') {  // fractions of a second, never in the layouts but harmless
    resto.remove_prefix(1);
    while (!resto.empty() && resto[0] >= '0' && resto[0] <= '9') resto.remove_prefix(1);
  }
  minutes deslocamento{0};
  // "Z" keeps an offset of zero.
  if (resto == "Z") {
  } else if (resto.size() == 6 && (resto[0] == '+' || resto[0] == '-') && resto[3] == ':' &&
             SoDigitos(resto.substr(1, 2), 2) && SoDigitos(resto.substr(4, 2), 2)) {
    const int h = (resto[1] - '0') * 10 + (resto[2] - '0'), m = (resto[4] - '0') * 10 + (resto[5] - '0');
    deslocamento = minutes(h * 60 + m) * (resto[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Subtracting the offset gives UTC: 10:00:00-03:00 has an offset of -180 minutes, so the result
  // is 13:00:00 UTC.
  return sys_days(data) + hours(hora) + minutes(minuto) + seconds(segundo) - deslocamento;
}
