/*
 * Runs one access-key query against the distribution service. The key, both addresses and the
 * output directory are checked before any query is spent. Execucao then posts the query and reads
 * the reply by cStat. It either saves the original or, when only the summary comes, sends the
 * manifestation the consent allows and queries once more. One Guarda, built from the state
 * directory and the certificate's document, reserves each query, records blocks and remembers
 * events sent. Each failure is an ErroDFe thrown through Falhar, which ConsultarChave turns into
 * its result.
 */
#include "dfe/Consulta.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "dfe/Assinatura.h"
#include "dfe/Certificado.h"
#include "dfe/Evento.h"
#include "dfe/Guarda.h"
#include "dfe/Xml.h"
#include "util/ArquivoDuravel.h"
#include "util/Win1252.h"
#include "util/ChaveAcesso.h"

namespace {

std::string Juntar(std::initializer_list<std::string_view> partes) {
  std::string s;
  for (std::string_view p : partes) s.append(p);
  return s;
}

// Marked noreturn, so the switches below need no break after each case.
[[noreturn]] void Falhar(Desfecho d, std::initializer_list<std::string_view> partes) {
  throw ErroDFe(d, Juntar(partes));
}

// Example: 137 with an empty reason gives "cStat 137"; with reason X it gives "cStat 137 - X".
std::string StatusEMotivo(int cStat, const std::string& xMotivo) {
  return "cStat " + std::to_string(cStat) + (xMotivo.empty() ? std::string() : " - " + xMotivo);
}

bool Comeca(const std::string& texto, std::string_view prefixo) { return texto.rfind(prefixo, 0) == 0; }

// What the reply to one query brought.
struct Recebido {
  // Points into the reply passed to Interpretar, so it is valid only while that reply lives.
  const DocumentoDistribuido* original = nullptr;  // procNFe
  std::optional<ResumoNFe> resumo;                 // resNFe only
};

// A reply about something else than what was asked: nothing of it is used.
[[noreturn]] void Divergente(std::initializer_list<std::string_view> partes) {
  Falhar(Desfecho::RespostaDivergente, {Juntar(partes), " Nada foi gravado e nenhum evento foi enviado."_cp});
}

// Every cStat but 138 ends the key here; so does a reply of the other
// environment or a summary of another key.
Recebido Interpretar(const RespostaDistribuicao& r, Guarda& guarda, Instante agora, Ambiente ambiente,
                     const std::string& chave) {
  // The environment is checked before the status, so a reply of the other environment ends the key
  // whatever its cStat.
  ConferirAmbiente(r.tpAmb, ambiente);
  const std::string motivo = StatusEMotivo(r.cStat, r.xMotivo);
  switch (r.cStat) {
    case 138:
      break;
    case 137:
      Falhar(Desfecho::NaoEncontrado,
             {"O serviço não tem documento para esta chave acessível a este CNPJ/CPF ("_cp, motivo, ")."});
    case 632:
      Falhar(Desfecho::ForaDoPrazo,
             {"A NF-e é mais antiga do que o serviço guarda para download (3 meses) ("_cp, motivo, ")."});
    case 640:
      Falhar(Desfecho::SemPermissao,
             {"O CNPJ/CPF do certificado não tem permissão para consultar esta NF-e: só destinatário, "
              "transportador e autorizados no XML a recebem ("_cp,
              motivo, ")."});
    case 641:
      Falhar(Desfecho::Indisponivel, {"A NF-e não está disponível para o emitente ("_cp, motivo, ")."});
    case 653:
    case 654:
      Falhar(Desfecho::Indisponivel,
             {"A NF-e foi cancelada ou denegada; o arquivo não está disponível ("_cp, motivo, ")."});
    case 593:
      Falhar(Desfecho::OutraEmpresa,
             {"O CNPJ consultado não é da mesma empresa (raiz do CNPJ) do certificado ("_cp, motivo, ")."});
    // The block is recorded in the guard before failing, and the message gives the local hour from
    // which queries are allowed again.
    case 656: {
      const Instante livre = guarda.RegistrarBloqueio(agora);
      Falhar(Desfecho::ConsumoIndevido, {"O serviço bloqueou este CNPJ/CPF por consumo indevido ("_cp, motivo,
                                         "); nenhuma consulta será feita antes de "_cp, HoraLocal(livre, agora), "."});
    }
    default:
      Falhar(Desfecho::Rejeitado, {"O serviço recusou a consulta ("_cp, motivo, ")."});
  }
  Recebido recebido;
  // A procNFe wins at once and drops any summary met before it; of the resNFe entries only the
  // first is read, and its key must be the one asked.
  for (const DocumentoDistribuido& d : r.documentos) {
    if (Comeca(d.schema, "procNFe")) {
      recebido.original = &d;
      recebido.resumo.reset();
      return recebido;
    }
    if (Comeca(d.schema, "resNFe") && !recebido.resumo) {
      ResumoNFe resumo = LerResumo(d.xml);
      if (resumo.chave != chave)
        Divergente({"O serviço entregou o resumo de outra NF-e (chave "_cp, dfexml::ParaMensagem(resumo.chave),
                    ") em vez da pedida."});
      recebido.resumo = std::move(resumo);
    }
  }
  // A 138 with neither kind of document, or with no documents at all (reported as "nenhum"), is an
  // invalid document.
  if (recebido.resumo) return recebido;
  Falhar(Desfecho::DocumentoInvalido,
         {"O serviço respondeu 138 sem a NF-e nem o seu resumo (esquema \""_cp,
          dfexml::ParaMensagem(r.documentos.empty() ? std::string("nenhum") : r.documentos.front().schema), "\")."});
}

// The day, "dd/mm/aaaa", in Brasília time (where the deadlines are counted).
std::string Dia(Instante instante) {
  const std::string dh = DataHoraBrasilia(instante);
  // Reorders year, month and day, taken from positions 0, 5 and 8 of the Brasília date-time text,
  // into day/month/year.
  return dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4);
}

// Holds references to the caller's arguments plus its own guard for one key's run; ConsultarChave
// builds and runs it in one expression, so the references stay valid throughout.
class Execucao {
 public:
  Execucao(const OpcoesConsulta& opcoes, const Certificado& certificado, const std::string& chave, const Postar& postar,
           const Relogio& relogio)
      : opcoes_(opcoes),
        certificado_(certificado),
        chave_(chave),
        postar_(postar),
        relogio_(relogio),
        guarda_(opcoes.pastaEstado, certificado.documento) {}

  // At most two queries are posted: the first, and one more after a manifestation is registered.
  // An event the guard already remembers ends the run as pending, with no second query and no new
  // event.
  ResultadoConsulta Executar() {
    Recebido recebido = Consultar();
    if (recebido.original) return Salvar(*recebido.original);
    // Registered by an earlier run: nothing to send, consent or not.
    if (const auto enviado = guarda_.EventoEnviado(chave_, static_cast<int>(Manifestacao::Confirmacao)))
      Pendente(*enviado, Manifestacao::Confirmacao);
    // This lookup comes after the confirmation's, so an earlier confirmation is the one reported;
    // an event found here with no type given is reported as an acknowledgement.
    if (const auto enviado = guarda_.EventoEnviado(chave_)) Pendente(*enviado, Manifestacao::Ciencia);
    const Manifestacao tipo = Escolher(*recebido.resumo);
    Registrar(tipo);
    try {
      recebido = Consultar();
    } catch (const ErroDFe& e) {
      // Only a Retido outcome of the second query becomes CienciaPendente, which also tells that
      // the event was registered; any other error passes on unchanged.
      if (e.desfecho() != Desfecho::Retido) throw;
      Falhar(Desfecho::CienciaPendente, {Registrada(tipo), "; "_cp, e.what()});
    }
    if (recebido.original) return Salvar(*recebido.original);
    // Reached only after Registrar returned, which EnviarManifestacao does only once the guard has
    // recorded this event type for the key.
    Pendente(*guarda_.EventoEnviado(chave_, static_cast<int>(tipo)), tipo);
  }

 private:
  // Which manifestation the consent given allows for this summary, or the end
  // of the key. The acknowledgement is accepted up to 10 days after the
  // authorisation; past that only a conclusive one releases the XML (90 days).
  Manifestacao Escolher(const ResumoNFe& resumo) {
    // A summary without an authorisation time is treated as authorised now, so it falls within
    // both deadlines.
    const Instante agora = relogio_();
    const auto autorizada = resumo.autorizacao.value_or(agora);
    // Example: authorised 95 days ago is past the 90-day deadline and ends here; 30 days ago skips
    // the acknowledgement branch and asks for the confirmation; 5 days ago takes the
    // acknowledgement branch.
    if (agora > autorizada + kPrazoConclusivo)
      Falhar(Desfecho::ForaDoPrazo,
             {"O serviço entregou só o resumo da NF-e, autorizada em "_cp, Dia(autorizada),
              ": passaram-se mais de 90 dias, e nenhuma manifestação do destinatário é mais aceita para liberar o "
              "XML. Nenhum evento foi enviado."_cp});
    if (CienciaNoPrazo(autorizada, agora)) {
      // A set callback replaces the `ciencia` flag and is asked only here, within the
      // acknowledgement's deadline.
      const bool ciencia = opcoes_.pedirCiencia ? opcoes_.pedirCiencia() : opcoes_.ciencia;
      if (ciencia) return Manifestacao::Ciencia;
      // Within the deadline, a consent to confirm still serves when the acknowledgement is
      // refused.
      if (opcoes_.confirmarOperacao) return Manifestacao::Confirmacao;
      // The message differs by whether a person was asked and refused or the flag was simply
      // absent.
      if (opcoes_.pedirCiencia)
        Falhar(Desfecho::SomenteResumo,
               {"O serviço entregou só o resumo da NF-e e a ciência da operação não foi autorizada: nenhum evento "
                "foi enviado e nenhum arquivo foi gravado."_cp});
      Falhar(Desfecho::SomenteResumo,
             {"O serviço entregou só o resumo da NF-e: o destinatário ainda não se manifestou sobre a operação. "
              "Com o consentimento (--ciencia), a ciência da operação é registrada em nome do CNPJ/CPF e o XML "
              "pedido de novo; a ciência é aceita até "_cp,
              Dia(autorizada + kPrazoCiencia), "."});
    }
    // --ciencia never stands for the confirmation: it needs its own consent.
    const bool confirmar = opcoes_.pedirConfirmacao ? opcoes_.pedirConfirmacao() : opcoes_.confirmarOperacao;
    if (confirmar) return Manifestacao::Confirmacao;
    std::string texto = Juntar(
        {"O serviço entregou só o resumo da NF-e, autorizada em "_cp, Dia(autorizada),
         ". O prazo da ciência da operação (10 dias após a autorização) já passou, e nenhum evento foi enviado: "
         "agora só uma manifestação conclusiva libera o XML, até "_cp,
         Dia(autorizada + kPrazoConclusivo),
         " (90 dias após a autorização). A confirmação da operação declara, em nome do CNPJ/CPF, que as mercadorias "
         "ou serviços foram recebidos conforme a nota"_cp});
    // The sentence ends by whether the confirmation was asked and refused or still needs the
    // --confirmar-operacao flag.
    texto += opcoes_.pedirConfirmacao
                 ? std::string(" e não foi autorizada."_cp)
                 : std::string("; só com esse consentimento (--confirmar-operacao) ela é registrada."_cp);
    Falhar(Desfecho::PrazoDaCiencia, {texto});
  }

  Recebido Consultar() {
    const std::string corpo = MontarConsultaChave(opcoes_.ambiente, certificado_.documento, certificado_.cpf, chave_);
    // One query of the guard's allowance is reserved before each post, using the clock read at
    // that moment.
    guarda_.ReservarConsulta(relogio_());
    const RespostaDistribuicao r = LerRespostaDistribuicao(postar_(opcoes_.urlDistribuicao, kAcaoDistribuicao, corpo));
    // The reply is copied into the member before interpreting, since the returned Recebido may
    // point at one of its documents after Consultar returns.
    resposta_ = r;
    return Interpretar(resposta_, guarda_, relogio_(), opcoes_.ambiente, chave_);
  }

  ResultadoConsulta Salvar(const DocumentoDistribuido& original) {
    // The original's key and signature are checked before anything is written, so a failing
    // document leaves the output directory untouched.
    ConferirOriginal(original.xml, chave_, opcoes_.confianca);
    const std::filesystem::path caminho = opcoes_.pastaSaida / (chave_ + "-nfe.xml");
    try {
      // A write error arrives as std::system_error and becomes Gravacao, with the path and the
      // reason converted from UTF-8 to Windows-1252.
      GravarArquivoDuravel(caminho.string(), original.xml);
    } catch (const std::system_error& e) {
      Falhar(Desfecho::Gravacao, {"Não foi possível gravar "_cp, win1252::DeUtf8(caminho.string()), ": ",
                                  win1252::DeUtf8(e.code().message()), "."});
    }
    return {Desfecho::Salvo, "", caminho.string()};
  }

  static std::string_view Registrada(Manifestacao tipo) {
    return tipo == Manifestacao::Confirmacao ? "Confirmação da operação registrada"_cp
                                             : "Ciência da operação registrada"_cp;
  }

  void Registrar(Manifestacao tipo) {
    EnviarManifestacao(tipo, opcoes_, certificado_, chave_, postar_, relogio_(), guarda_);
  }

  [[noreturn]] void Pendente(Instante evento, Manifestacao tipo) {
    const Instante agora = relogio_();
    // The later of one hour after the event and ten minutes from now; example: an event 55 minutes
    // old gives now plus 10, one 5 minutes old gives now plus 55.
    const Instante depois = std::max(evento + kEsperaLiberacao, agora + std::chrono::minutes(10));
    Falhar(Desfecho::CienciaPendente, {Registrada(tipo),
                                       "; o XML ainda não foi liberado pelo serviço; tente "
                                       "novamente após "_cp,
                                       HoraLocal(depois, agora), "."});
  }

  const OpcoesConsulta& opcoes_;
  const Certificado& certificado_;
  const std::string& chave_;
  const Postar& postar_;
  const Relogio& relogio_;
  Guarda guarda_;
  RespostaDistribuicao resposta_;
};

// The directory exists, a file can be made in it and there is room for the
// largest document the service may send.
void ConferirPastaDeSaida(const std::filesystem::path& pasta) {
  const std::string nome = win1252::DeUtf8(pasta.string());
  std::error_code ec;
  if (!std::filesystem::is_directory(pasta, ec))
    Falhar(Desfecho::Gravacao, {"A pasta de saída "_cp, nome, " não existe; nada foi consultado."_cp});
  const auto naoGravavel = [&](int erro) {
    Falhar(Desfecho::Gravacao, {"A pasta de saída "_cp, nome, " não pode ser gravada: "_cp,
                                win1252::DeUtf8(std::strerror(erro)), "; nada foi consultado."_cp});
  };
  // O_TMPFILE makes an unnamed file that vanishes on close; when it is refused with one of these
  // three errors, a named mkstemp file is made and unlinked at once instead.
  int fd = ::open(pasta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string modelo = (pasta / ".salvexa-XXXXXX").string();
    fd = ::mkstemp(modelo.data());
    if (fd >= 0) ::unlink(modelo.c_str());
  }
  // Either attempt failing, for permissions or otherwise, ends the check with errno's reason.
  if (fd < 0) naoGravavel(errno);
  ::close(fd);
  struct statvfs espaco {};
  // Free space is the blocks available to unprivileged users times the fragment size; a failing
  // statvfs skips the space check.
  if (::statvfs(pasta.c_str(), &espaco) == 0 &&
      static_cast<unsigned long long>(espaco.f_bavail) * espaco.f_frsize < kDocumentoMaximo)
    Falhar(Desfecho::Gravacao, {"A pasta de saída "_cp, nome, " não tem "_cp, std::to_string(kDocumentoMaximo >> 20),
                                " MiB livres para o documento; nada foi consultado."_cp});
}

}  // namespace

void EnviarManifestacao(Manifestacao tipo, const OpcoesConsulta& opcoes, const Certificado& certificado,
                        const std::string& chave, const Postar& postar, Instante agora, Guarda& guarda) {
  // The batch id is the time in milliseconds, kept to its last 15 digits by the modulo.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count();
  const std::string idLote = std::to_string(ms % 1000000000000000LL);
  const std::string evento = MontarEvento(tipo, opcoes.ambiente, certificado, chave, agora, idLote);
  const RespostaEvento r = LerRespostaEvento(postar(opcoes.urlEvento, kAcaoEvento, evento));
  const std::string tpEvento = std::to_string(static_cast<int>(tipo));
  // The added sentence says the outcome is unknown, since the event may have been registered
  // despite the wrong environment in the reply.
  ConferirAmbiente(r.tpAmb, opcoes.ambiente, " Não se sabe se o evento foi registrado."_cp);
  // A zero event status falls back to the batch status, so a batch-level rejection is still read.
  const int cStat = r.cStat != 0 ? r.cStat : r.cStatLote;
  // For the key test below: a rejection that carries no key passes, one naming another key is
  // divergent, and a registration must carry exactly the key sent; the type is tested the same
  // way.
  const bool registrado = cStat == 135 || cStat == 136 || cStat == 573;
  // A registration must say what it registered; a rejection that names something else is no answer either.
  if ((registrado || !r.chave.empty()) && r.chave != chave)
    Divergente({"A resposta do evento é de outra NF-e (chave "_cp, r.chave.empty() ? std::string("ausente") : r.chave,
                ") em vez da enviada; não se sabe se o evento foi registrado."_cp});
  if ((registrado || !r.tpEvento.empty()) && r.tpEvento != tpEvento)
    Divergente({"A resposta do evento é de outro tipo de evento ("_cp,
                r.tpEvento.empty() ? std::string("ausente") : r.tpEvento, ") em vez do "_cp, tpEvento,
                " enviado; não se sabe se ele foi registrado."_cp});
  // 573: registered before (by this program elsewhere, or another one).
  if (registrado) {
    // Only a registered status (135, 136 or 573) is remembered, with the time the event was built.
    guarda.RegistrarEvento(chave, agora, static_cast<int>(tipo));
    return;
  }
  const std::string motivo = StatusEMotivo(cStat, r.xMotivo);
  const std::string_view nome =
      tipo == Manifestacao::Confirmacao ? "A confirmação da operação"_cp : "A ciência da operação"_cp;
  switch (cStat) {
    case 596:
      Falhar(Desfecho::EventoRejeitado,
             {nome, " foi recusada por estar fora do prazo ("_cp, motivo,
              "): a ciência é aceita até 10 dias após a autorização da NF-e, a confirmação e as outras "
              "manifestações conclusivas até 90 dias. Nenhum arquivo foi gravado."_cp});
    case 650:
    case 651:
      Falhar(Desfecho::EventoRejeitado, {nome, " foi recusada porque a NF-e foi cancelada ou denegada ("_cp, motivo,
                                         "); o XML dela não será liberado. Nenhum arquivo foi gravado."_cp});
    case 655:
      Falhar(Desfecho::EventoRejeitado,
             {nome, " foi recusada porque já existe uma manifestação conclusiva para esta NF-e ("_cp, motivo,
              "); com ela registrada, o XML é liberado pelo serviço: peça-o de novo mais tarde (sem --ciencia)."_cp});
    default:
      Falhar(Desfecho::EventoRejeitado, {nome, " foi recusada pelo serviço ("_cp, motivo, ")."});
  }
}

void EnviarCiencia(const OpcoesConsulta& opcoes, const Certificado& certificado, const std::string& chave,
                   const Postar& postar, Instante agora, Guarda& guarda) {
  EnviarManifestacao(Manifestacao::Ciencia, opcoes, certificado, chave, postar, agora, guarda);
}

void ConferirChave(const std::string& chave) {
  // The length test comes first, so a key of the right length that fails only the check digit gets
  // the second message.
  if (EChaveAcesso(chave)) return;
  // A typo is as often in the middle as at the end: no digit is pointed at.
  if (chave.size() != kTamanhoChaveAcesso)
    Falhar(Desfecho::ChaveInvalida,
           {"Isto não é uma chave de acesso: ela tem 44 caracteres e aqui há "_cp, std::to_string(chave.size()),
            ". Confira a chave copiada da nota ou do DANFE."_cp});
  Falhar(Desfecho::ChaveInvalida,
         {"Isto não é uma chave de acesso válida: algum caractere está trocado (o dígito verificador não confere). "
          "Confira a chave copiada da nota ou do DANFE."_cp});
}

// The key, both addresses and the output directory are checked in that order before the guard is
// built or any query posted; only ErroDFe is turned into a result.
ResultadoConsulta ConsultarChave(const OpcoesConsulta& opcoes, const Certificado& certificado, const std::string& chave,
                                 const Postar& postar, const Relogio& relogio) {
  try {
    ConferirChave(chave);
    // Found out before a query of the hour's 20 is spent on what cannot succeed.
    for (const std::string* url : {&opcoes.urlDistribuicao, &opcoes.urlEvento})
      if (url->rfind("https://", 0) != 0)
        Falhar(Desfecho::Comunicacao, {"O endereço do serviço precisa ser https://: "_cp, dfexml::ParaMensagem(*url),
                                       "; nada foi consultado."_cp});
    ConferirPastaDeSaida(opcoes.pastaSaida);
    // Asking again would spend one of the hour's queries on a file already kept.
    std::error_code ec;
    const std::filesystem::path salvo = opcoes.pastaSaida / (chave + "-nfe.xml");
    // An error while testing the file, held in ec, counts as no file, so the query goes ahead.
    if (!opcoes.deNovo && std::filesystem::is_regular_file(salvo, ec))
      return {Desfecho::JaSalvo,
              Juntar({"Já salvo em "_cp, win1252::DeUtf8(salvo.string()),
                      "; nada foi consultado (--de-novo consulta de novo)."_cp}),
              salvo.string()};
    return Execucao(opcoes, certificado, chave, postar, relogio).Executar();
  } catch (const ErroDFe& e) {
    return {e.desfecho(), e.what(), ""};
  }
}
