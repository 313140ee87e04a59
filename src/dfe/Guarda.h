#pragma once
// The usage guard. The service blocks a CNPJ for an hour after more than 20
// queries by key in an hour, and every request during the block restarts the
// hour; so queries are counted here, per CNPJ/CPF, in a small state file that
// runs at the same time share under a lock. A query the guard holds back never
// reaches the service.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

using Instante = std::chrono::system_clock::time_point;

// $XDG_STATE_HOME/salvexa (when absolute), else ~/.local/state/salvexa, the
// home from HOME (when absolute) or else from the password database; empty
// when there is none, which the guard refuses: a state under the current
// directory would count each directory on its own.
std::filesystem::path PastaDeEstado();

class Guarda {
 public:
  static constexpr int kConsultasPorHora = 20;
  static constexpr std::chrono::minutes kJanela{60};
  // How long a run waits for another one's lock before it gives up.
  static constexpr std::chrono::milliseconds kEsperaTrava{10000};

  // State of `documento` (the certificate's CNPJ or CPF, as read from it) in `pasta`.
  Guarda(std::filesystem::path pasta, std::string documento, std::chrono::milliseconds esperaTrava = kEsperaTrava);

  // Every call fails closed: a state that cannot be opened, read, parsed or
  // trusted (not a regular file, not the user's, writable by others, a line it
  // does not understand, a lock held past `esperaTrava`) throws
  // ErroDFe(EstadoIndisponivel) saying why and what to do, sends nothing and
  // leaves the file as it was. The directory is made 0700, the files 0600.

  // Records one query about to be sent at `agora`, or throws ErroDFe(Retido)
  // saying when (local time) queries may resume: 20 queries already in the
  // last 60 minutes, or a block by the service not yet an hour past the last
  // request.
  void ReservarConsulta(Instante agora);

  // The service answered 656 at `agora`: no request until an hour after the
  // last one. Returns that instant.
  Instante RegistrarBloqueio(Instante agora);

  // When the manifestation `tpEvento` (210210 the acknowledgement, 210200 the
  // confirmation) of `chave` was sent, if it was.
  std::optional<Instante> EventoEnviado(const std::string& chave, int tpEvento = 210210) const;
  // Records that manifestation of `chave` as registered by the service at
  // `agora`, so that it is never sent again.
  void RegistrarEvento(const std::string& chave, Instante agora, int tpEvento = 210210);
  // Every acknowledgement (210210) remembered, by key.
  std::map<std::string, Instante> EventosEnviados() const;

  // The distribution by NSU. The service distributes each NSU once and blocks
  // a CNPJ that does not continue from the ultNSU it returned, or that asks
  // again within the hour after "nothing more"; so the sequence is kept here,
  // beside the counts, for every program of the CNPJ.
  static constexpr std::chrono::minutes kEsperaSemNovidades{60};
  // The ultNSU to ask from ("000000000000000" at first), or throws
  // ErroDFe(SemNovidades) saying when, within the hour after "nothing more",
  // or ErroDFe(Retido) during the service's block.
  std::string ReservarDistribuicao(Instante agora);
  // The service returned `ultNSU`: its documents are saved, so the sequence
  // moves on (never back). `semNovidades`: it said there is nothing more
  // (137, or ultNSU = maxNSU), so nothing is asked for an hour from `agora`.
  void AvancarDistribuicao(const std::string& ultNSU, bool semNovidades, Instante agora);
  // Whether a distribution was ever asked for this CNPJ/CPF.
  bool DistribuicaoIniciada() const;

  // Held by a sync for as long as it runs, so that two syncs of one CNPJ/CPF
  // never ask from the same ultNSU: a second one is refused with
  // ErroDFe(SincronizacaoEmCurso) at once.
  class Sincronizacao {
   public:
    explicit Sincronizacao(const Guarda& guarda);
    ~Sincronizacao();
    Sincronizacao(const Sincronizacao&) = delete;
    Sincronizacao& operator=(const Sincronizacao&) = delete;

   private:
    int fd_ = -1;
  };

  const std::filesystem::path& arquivo() const { return arquivo_; }

 private:
  std::filesystem::path pasta_, arquivo_, trava_;
  std::string documento_;
  std::chrono::milliseconds esperaTrava_;
};

// "14:05", or "14:05 de 11/12" when not today, in local time.
std::string HoraLocal(Instante instante, Instante agora);
