/*
 * Runs one synchronisation with the distribution service, and separately the acknowledgements for
 * pending summaries. Sincronizar checks the output folder and runs an Execucao. Its loop asks
 * Guarda for the NSU to request after and posts the query. On a batch it saves and flushes every
 * document, then tells Guarda to advance, so the sequence never moves past a file that was not
 * written. Any ErroDFe raised along the way ends the run and becomes the result's desfecho and
 * mensagem. RegistrarCienciaDaEntrada shares only the Guarda state kept under opcoes.pastaEstado
 * for the certificate's document.
 */
#include "dfe/Sincronizacao.h"

#include <ctime>
#include <system_error>

#include "dfe/Assinatura.h"
#include "dfe/Certificado.h"
#include "dfe/Guarda.h"
#include "dfe/Mensagens.h"
#include "util/ArquivoDuravel.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;

// With cStat 656 and motivo "X" this gives "cStat 656 - X"; an empty motivo drops the dash.
std::string StatusEMotivo(int cStat, const std::string& xMotivo) {
  return "cStat " + std::to_string(cStat) + (xMotivo.empty() ? std::string() : " - " + xMotivo);
}

// The message can promise a repeat because every write in SalvarLote happens before
// AvancarDistribuicao is called.
ErroDFe FalhaDeGravacao(const std::filesystem::path& caminho, const std::system_error& e) {
  return ErroDFe(Desfecho::Gravacao, std::string("Não foi possível gravar "_cp) + win1252::DeUtf8(caminho.string()) +
                                         ": " + win1252::DeUtf8(e.code().message()) +
                                         std::string("; a sequência não avançou e a próxima sincronização pede estes "
                                                     "documentos de novo."_cp));
}

// Holds references to everything Sincronizar was given, plus its own Guarda for the certificate's
// document, so it cannot outlive the call that built it.
class Execucao {
 public:
  Execucao(const OpcoesConsulta& opcoes, const Certificado& certificado, const Postar& postar, const Relogio& relogio,
           const AcompanhamentoSincronizacao& acompanhamento, ResultadoSincronizacao& r)
      : opcoes_(opcoes),
        certificado_(certificado),
        postar_(postar),
        relogio_(relogio),
        acompanhamento_(acompanhamento),
        r_(r),
        guarda_(opcoes.pastaEstado, certificado.documento) {}

  void Executar() {
    // Lives for the whole loop, so whatever it holds on guarda_ ends on every return and throw
    // alike.
    const Guarda::Sincronizacao emCurso(guarda_);
    r_.primeira = !guarda_.DistribuicaoIniciada();
    for (;;) {
      // Checked only between requests: a reply already received is always handled to its end
      // first.
      if (acompanhamento_.cancelar && acompanhamento_.cancelar->load()) {
        r_.cancelada = true;
        return;
      }
      // The NSU comes from Guarda on every round, not from the previous reply, so a run stopped
      // between saving and advancing repeats the same request.
      const std::string ultNSU = guarda_.ReservarDistribuicao(relogio_());
      const std::string corpo =
          MontarDistribuicaoNSU(opcoes_.ambiente, certificado_.documento, certificado_.cpf, ultNSU);
      ++r_.requisicoes;
      const RespostaDistribuicao resposta =
          LerRespostaDistribuicao(postar_(opcoes_.urlDistribuicao, kAcaoDistribuicao, corpo));
      // The result keeps the last values the service actually sent; replies that omit them leave
      // the earlier ones in place.
      if (!resposta.ultNSU.empty()) r_.ultNSU = resposta.ultNSU;
      if (!resposta.maxNSU.empty()) r_.maxNSU = resposta.maxNSU;
      const Instante agora = relogio_();
      switch (resposta.cStat) {
        // SalvarLote is not called here: only 138 replies have their documents saved.
        case 137:
          guarda_.AvancarDistribuicao(resposta.ultNSU, true, agora);
          Proxima(agora);
          return;
        case 138:
          break;
        // RegistrarBloqueio runs before the throw, and the instant it returns is the time shown to
        // the user.
        case 656: {
          const Instante livre = guarda_.RegistrarBloqueio(agora);
          throw ErroDFe(Desfecho::ConsumoIndevido,
                        std::string("O serviço bloqueou este CNPJ/CPF por consumo indevido ("_cp) +
                            StatusEMotivo(resposta.cStat, resposta.xMotivo) +
                            std::string("); nada será pedido antes de "_cp) + HoraLocal(livre, agora) + ".");
        }
        // Any other status stops the run without advancing the sequence.
        default:
          throw ErroDFe(Desfecho::Rejeitado, std::string("O serviço recusou a sincronização ("_cp) +
                                                 StatusEMotivo(resposta.cStat, resposta.xMotivo) + ").");
      }
      // Saves the batch, flushes it and runs aoConcluirLote before the advance below; a throw from
      // any of these leaves Guarda where it was.
      SalvarLote(resposta);
      // A reply that does not move the sequence, or reaches its end, is the last for the hour.
      const bool fim = resposta.ultNSU.empty() || resposta.maxNSU.empty() || resposta.ultNSU >= resposta.maxNSU ||
                       resposta.ultNSU <= ultNSU;
      // Example: after asking past 000000000000100, a reply with ultNSU 000000000000150 and maxNSU
      // 000000000000400 continues. A ultNSU equal to maxNSU, or not above the one asked, ends the
      // run. Text comparison orders correctly because both values have 15 digits.
      guarda_.AvancarDistribuicao(resposta.ultNSU, fim, agora);
      if (acompanhamento_.progresso) acompanhamento_.progresso({r_.Documentos(), r_.ultNSU, r_.maxNSU});
      if (fim) {
        Proxima(agora);
        return;
      }
    }
  }

 private:
  void Proxima(Instante agora) {
    // The service distributes only what arrives from the first request on.
    if (r_.primeira && r_.Documentos() == 0)
      r_.aviso =
          "Primeira sincronização deste CNPJ/CPF: o serviço só distribui os documentos que chegarem a partir do "
          "primeiro pedido, por isso a primeira resposta costuma vir sem documentos. "_cp;
    r_.aviso += std::string("A próxima sincronização pode ser feita após "_cp) +
                HoraLocal(agora + Guarda::kEsperaSemNovidades, agora) + ".";
  }

  // Each document is described and, if it is an original, checked against opcoes_.confianca. It is
  // written even when the check fails, under a name that marks it invalid. Only then is it counted
  // and reported.
  void SalvarLote(const RespostaDistribuicao& resposta) {
    for (const DocumentoDistribuido& d : resposta.documentos) {
      DocumentoSalvo salvo;
      salvo.nsu = d.nsu;
      salvo.schema = d.schema;
      salvo.descricao = DescreverDocumento(d.xml);
      salvo.xml = d.xml;
      if (salvo.descricao.tipo == TipoDocumento::Original) {
        try {
          ConferirOriginal(d.xml, salvo.descricao.chave, opcoes_.confianca);
        } catch (const ErroDFe& e) {
          salvo.invalido = true;
          salvo.motivo = e.what();
          salvo.falha = e.desfecho();
        }
      }
      salvo.caminho = opcoes_.pastaSaida / NomeDoDocumento(salvo.descricao, d.nsu, salvo.invalido);
      try {
        GravarArquivoInteiro(salvo.caminho.string(), d.xml);
      } catch (const std::system_error& e) {
        throw FalhaDeGravacao(salvo.caminho, e);
      }
      Contar(salvo);
      if (acompanhamento_.aoSalvar) acompanhamento_.aoSalvar(salvo);
    }
    try {
      // The folder is flushed once per batch, after all its files and before the index commit and
      // the advance.
      DescarregarPasta(opcoes_.pastaSaida.string());
    } catch (const std::system_error& e) {
      throw FalhaDeGravacao(opcoes_.pastaSaida, e);
    }
    if (acompanhamento_.aoConcluirLote) acompanhamento_.aoConcluirLote();
  }

  void Contar(const DocumentoSalvo& d) {
    switch (d.descricao.tipo) {
      case TipoDocumento::Original:
        ++(d.invalido ? r_.invalidos : r_.originais);
        // Only the first failing original sets the outcome; later ones are still counted in
        // invalidos.
        if (d.invalido && r_.desfecho == Desfecho::Salvo) {
          r_.desfecho = d.falha;
          r_.mensagem = std::string("O original da chave "_cp) + d.descricao.chave +
                        std::string(" não passou na conferência e foi guardado como "_cp) +
                        win1252::DeUtf8(d.caminho.filename().string()) + ": " + d.motivo;
        }
        break;
      case TipoDocumento::Resumo:
        ++r_.resumos;
        break;
      case TipoDocumento::Evento:
      case TipoDocumento::ResumoEvento:
        ++r_.eventos;
        // Cancellations are a subset of eventos, so Documentos does not add them a second time.
        if (EventoDeCancelamento(d.descricao.tpEvento)) ++r_.cancelamentos;
        break;
      case TipoDocumento::Desconhecido:
        ++r_.desconhecidos;
        break;
    }
  }

  const OpcoesConsulta& opcoes_;
  const Certificado& certificado_;
  const Postar& postar_;
  const Relogio& relogio_;
  const AcompanhamentoSincronizacao& acompanhamento_;
  ResultadoSincronizacao& r_;
  Guarda guarda_;
};

}  // namespace

ResultadoSincronizacao Sincronizar(const OpcoesConsulta& opcoes, const Certificado& certificado, const Postar& postar,
                                   const Relogio& relogio, const AcompanhamentoSincronizacao& acompanhamento) {
  ResultadoSincronizacao r;
  try {
    std::error_code ec;
    // Checked before anything is requested or any state is touched. The error_code overload makes
    // a filesystem failure count as a missing folder instead of throwing.
    if (!std::filesystem::is_directory(opcoes.pastaSaida, ec))
      throw ErroDFe(Desfecho::Gravacao, std::string("A pasta de saída "_cp) +
                                            win1252::DeUtf8(opcoes.pastaSaida.string()) +
                                            std::string(" não existe; nada foi pedido."_cp));
    Execucao(opcoes, certificado, postar, relogio, acompanhamento, r).Executar();
  } catch (const ErroDFe& e) {
    // What stopped the run outranks an original kept after failing its check.
    r.desfecho = e.desfecho();
    r.mensagem = e.what();
  }
  return r;
}

ResultadoCiencia RegistrarCienciaDaEntrada(const OpcoesConsulta& opcoes, const Certificado& certificado,
                                           const std::vector<ResumoPendente>& resumos, const Postar& postar,
                                           const Relogio& relogio) {
  ResultadoCiencia r;
  Guarda guarda(opcoes.pastaEstado, certificado.documento);
  // Each summary has its own try, so one failure is recorded and the loop goes on with the next.
  for (const ResumoPendente& p : resumos) {
    try {
      // A key already sent is skipped silently and appears in none of the three lists.
      if (guarda.EventoEnviado(p.chave)) continue;
      const Instante agora = relogio();
      // A dhRecbto that does not parse is treated as past the deadline and is never sent.
      const auto autorizada = InstanteDoServico(p.dhRecbto);
      if (!autorizada || !CienciaNoPrazo(*autorizada, agora)) {
        r.foraDoPrazo.push_back(p.chave);
        continue;
      }
      EnviarCiencia(opcoes, certificado, p.chave, postar, agora, guarda);
      r.registradas.push_back(p.chave);
    } catch (const ErroDFe& e) {
      r.falhas.emplace_back(p.chave, e.what());
      if (StatusDeSaida(e.desfecho()) > StatusDeSaida(r.desfecho)) r.desfecho = e.desfecho();
    }
  }
  return r;
}
