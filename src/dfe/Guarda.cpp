#include "dfe/Guarda.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <vector>

#include "dfe/Desfecho.h"
#include "util/ArquivoDuravel.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;
// Events are kept as long as the service keeps the documents, and some more.
constexpr auto kMemoriaEventos = std::chrono::hours(24 * 180);
// Far above what a year of queries writes; a bigger file is not one of ours.
constexpr std::size_t kTamanhoMaximo = 16u << 20;
constexpr int kVersao = 1;

constexpr auto kOQueFazer =
    " Nenhuma consulta foi enviada. Confira o arquivo (deve ser do próprio usuário, com permissão 0600, numa "
    "pasta 0700); se não tiver conserto, apague-o só depois de uma hora sem consultas deste CNPJ/CPF, pois "
    "o serviço continua contando."_cp;

// `motivo` in Windows-1252.
[[noreturn]] void Recusar(const std::filesystem::path& arquivo, std::string_view motivo) {
  throw ErroDFe(Desfecho::EstadoIndisponivel, std::string("Não foi possível manter o controle de uso em "_cp) +
                                                  win1252::DeUtf8(arquivo.string()) + ": " + std::string(motivo) + "." +
                                                  std::string(kOQueFazer));
}

std::string Sistema(int erro) { return win1252::DeUtf8(std::strerror(erro)); }

long long Segundos(Instante t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
Instante DeSegundos(long long s) { return Instante(std::chrono::seconds(s)); }

// What a file or directory of the state must be: the user's own, of the
// right kind, writable by no one else. Any other user could otherwise empty
// or replace it, and an empty state lets queries through.
std::string Inconfiavel(const struct stat& st, bool pasta) {
  if (pasta ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return pasta ? std::string("não é uma pasta"_cp) : std::string("não é um arquivo comum"_cp);
  if (st.st_uid != ::geteuid()) return std::string("pertence a outro usuário"_cp);
  if (st.st_mode & 022) return std::string("pode ser alterado por outros usuários"_cp);
  return "";
}

// The state file, text, one fact a line (blank and # lines are comments):
//   versao 1                          the format (absent in files of the first one)
//   consulta <unix seconds>           a query sent (the last 60 minutes' are kept)
//   bloqueio <unix seconds>           the service's 656
//   evento <key> <unix seconds>       the acknowledgement (210210) sent for the key
//   evento210200 <key> <unix seconds> the confirmation of the operation sent for it
//   nsu <15 digits>                   the distribution's ultNSU, its documents saved
//   semnovidades <unix seconds>       the distribution's last "nothing more"
// A line of any other kind, or with other fields, makes the whole file refused:
// a newer program's state is never rewritten with less than it held.
struct Estado {
  std::vector<Instante> consultas;
  std::optional<Instante> bloqueio;
  std::map<std::string, Instante> eventos, confirmacoes;
  std::string nsu;
  std::optional<Instante> semNovidades;
  bool ajustado = false;  // entries ahead of the clock were brought back to it
};

std::optional<long long> Numero(std::string_view campo) {
  long long n = 0;
  const auto [fim, erro] = std::from_chars(campo.data(), campo.data() + campo.size(), n);
  if (erro != std::errc() || fim != campo.data() + campo.size() || n < 0) return std::nullopt;
  return n;
}

// A clock put back must not leave entries ahead of it that never age.
std::optional<Instante> Momento(std::string_view campo, Instante agora, Estado& e) {
  const auto s = Numero(campo);
  if (!s || *s > 32503680000LL) return std::nullopt;  // beyond the year 3000: not a time of ours
  const Instante t = std::min(DeSegundos(*s), agora);
  if (t != DeSegundos(*s)) e.ajustado = true;
  return t;
}

bool ChaveValida(std::string_view chave) {
  return chave.size() == 44 && chave.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

// One kind of line: its name, how many fields follow it, and how it enters
// the state (false when a field is malformed).
struct TipoDeLinha {
  std::string_view nome;
  std::size_t campos;
  bool (*ler)(Estado& e, const std::vector<std::string_view>& campos, Instante agora);
};

constexpr TipoDeLinha kTipos[] = {
    {"versao", 1, [](Estado&, const std::vector<std::string_view>& c, Instante) { return Numero(c[0]) == kVersao; }},
    {"consulta", 1,
     [](Estado& e, const std::vector<std::string_view>& c, Instante agora) {
       const auto t = Momento(c[0], agora, e);
       if (t) e.consultas.push_back(*t);
       return t.has_value();
     }},
    {"bloqueio", 1,
     [](Estado& e, const std::vector<std::string_view>& c, Instante agora) {
       const auto t = Momento(c[0], agora, e);
       if (t) e.bloqueio = std::max(e.bloqueio.value_or(*t), *t);
       return t.has_value();
     }},
    {"evento", 2,
     [](Estado& e, const std::vector<std::string_view>& c, Instante agora) {
       const auto t = Momento(c[1], agora, e);
       if (!t || !ChaveValida(c[0])) return false;
       e.eventos[std::string(c[0])] = *t;
       return true;
     }},
    {"evento210200", 2,
     [](Estado& e, const std::vector<std::string_view>& c, Instante agora) {
       const auto t = Momento(c[1], agora, e);
       if (!t || !ChaveValida(c[0])) return false;
       e.confirmacoes[std::string(c[0])] = *t;
       return true;
     }},
    {"nsu", 1,
     [](Estado& e, const std::vector<std::string_view>& c, Instante) {
       if (c[0].size() != 15 || c[0].find_first_not_of("0123456789") != std::string_view::npos) return false;
       e.nsu = std::string(c[0]);
       return true;
     }},
    {"semnovidades", 1,
     [](Estado& e, const std::vector<std::string_view>& c, Instante agora) {
       const auto t = Momento(c[0], agora, e);
       if (t) e.semNovidades = std::max(e.semNovidades.value_or(*t), *t);
       return t.has_value();
     }},
};

std::vector<std::string_view> Campos(std::string_view linha) {
  std::vector<std::string_view> campos;
  for (std::size_t i = 0; i < linha.size();) {
    if (linha[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t fim = std::min(linha.find(' ', i), linha.size());
    campos.push_back(linha.substr(i, fim - i));
    i = fim;
  }
  return campos;
}

// The whole text of the state file, or nullopt when there is none yet.
std::optional<std::string> LerTexto(const std::filesystem::path& arquivo) {
  // No link followed, and a FIFO does not block the open.
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Recusar(arquivo, errno == ELOOP ? std::string("é um link simbólico"_cp) : Sistema(errno));
  }
  struct Fechar {
    int fd;
    ~Fechar() { ::close(fd); }
  } fechar{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Recusar(arquivo, Sistema(errno));
  if (const std::string problema = Inconfiavel(st, false); !problema.empty()) Recusar(arquivo, problema);
  if (static_cast<std::size_t>(st.st_size) > kTamanhoMaximo) Recusar(arquivo, "é grande demais para ser o estado"_cp);
  std::string texto;
  char bloco[8192];
  for (;;) {
    const ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Recusar(arquivo, Sistema(errno));
    if (n == 0) break;
    texto.append(bloco, static_cast<std::size_t>(n));
    if (texto.size() > kTamanhoMaximo) Recusar(arquivo, "é grande demais para ser o estado"_cp);
  }
  // Every state written holds at least its version: an empty one was emptied.
  if (texto.empty()) Recusar(arquivo, "está vazio"_cp);
  return texto;
}

Estado Ler(const std::filesystem::path& arquivo, Instante agora) {
  Estado e;
  const std::optional<std::string> texto = LerTexto(arquivo);
  if (!texto) return e;
  if (texto->back() != '\n') Recusar(arquivo, "termina no meio de uma linha"_cp);
  std::size_t numero = 0;
  for (std::size_t i = 0; i < texto->size();) {
    const std::size_t fim = texto->find('\n', i);
    const std::string_view linha = std::string_view(*texto).substr(i, fim - i);
    i = fim + 1;
    ++numero;
    if (linha.empty() || linha[0] == '#') continue;
    const std::vector<std::string_view> campos = Campos(linha);
    const auto tipo = std::find_if(std::begin(kTipos), std::end(kTipos),
                                   [&](const TipoDeLinha& t) { return !campos.empty() && t.nome == campos[0]; });
    const std::vector<std::string_view> valores(campos.empty() ? campos.end() : campos.begin() + 1, campos.end());
    if (tipo == std::end(kTipos) || valores.size() != tipo->campos || !tipo->ler(e, valores, agora))
      Recusar(arquivo, "a linha " + std::to_string(numero) + std::string(" não é entendida por este programa"_cp));
  }
  std::sort(e.consultas.begin(), e.consultas.end());
  return e;
}

void Gravar(const std::filesystem::path& arquivo, const Estado& e) {
  std::string texto = "# salvexa-dfe: queries to the distribution service by this CNPJ/CPF\n";
  texto += "versao " + std::to_string(kVersao) + "\n";
  for (Instante t : e.consultas) texto += "consulta " + std::to_string(Segundos(t)) + "\n";
  if (e.bloqueio) texto += "bloqueio " + std::to_string(Segundos(*e.bloqueio)) + "\n";
  for (const auto& [chave, t] : e.eventos) texto += "evento " + chave + " " + std::to_string(Segundos(t)) + "\n";
  for (const auto& [chave, t] : e.confirmacoes)
    texto += "evento210200 " + chave + " " + std::to_string(Segundos(t)) + "\n";
  if (!e.nsu.empty()) texto += "nsu " + e.nsu + "\n";
  if (e.semNovidades) texto += "semnovidades " + std::to_string(Segundos(*e.semNovidades)) + "\n";
  try {
    GravarArquivoDuravel(arquivo.string(), texto, true, 0600);
  } catch (const std::system_error& erro) {
    Recusar(arquivo, win1252::DeUtf8(erro.code().message()));
  }
}

// The state's directory, made 0700 when missing, and trusted only as the
// user's own that no one else can write to.
void PrepararPasta(const std::filesystem::path& pasta) {
  if (pasta.empty() || pasta.is_relative())
    Recusar(pasta, "não há pasta de estado (HOME e XDG_STATE_HOME ausentes e usuário sem pasta pessoal)"_cp);
  std::error_code ec;
  std::filesystem::create_directories(pasta.parent_path(), ec);
  if (ec) Recusar(pasta, win1252::DeUtf8(ec.message()));
  if (::mkdir(pasta.c_str(), 0700) == 0) {
    if (::chmod(pasta.c_str(), 0700) != 0) Recusar(pasta, Sistema(errno));  // whatever the umask
  } else if (errno != EEXIST) {
    Recusar(pasta, Sistema(errno));
  }
  struct stat st {};
  if (::lstat(pasta.c_str(), &st) != 0) Recusar(pasta, Sistema(errno));
  if (const std::string problema = Inconfiavel(st, true); !problema.empty()) Recusar(pasta, problema);
}

// An exclusive lock on the state's lock file for as long as it lives. The
// state itself is replaced whole by the durable save, so the lock is on a
// file of its own that is never replaced. A lock held by another run longer
// than `espera` ends the wait with the reason.
class Trava {
 public:
  Trava(const std::filesystem::path& pasta, const std::filesystem::path& trava, std::chrono::milliseconds espera) {
    PrepararPasta(pasta);
    fd_ = ::open(trava.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ < 0) Recusar(trava, errno == ELOOP ? std::string("é um link simbólico"_cp) : Sistema(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Falhar(trava, Sistema(errno));
    if (const std::string problema = Inconfiavel(st, false); !problema.empty()) Falhar(trava, problema);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) Falhar(trava, Sistema(errno));  // whatever the umask
    const auto limite = std::chrono::steady_clock::now() + espera;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) Falhar(trava, Sistema(errno));
      if (std::chrono::steady_clock::now() >= limite)
        Falhar(trava, std::string("outra execução segura a trava há mais de "_cp) +
                          std::to_string(std::chrono::ceil<std::chrono::seconds>(espera).count()) +
                          std::string(" s (se nenhuma estiver em curso, um processo parado ainda a segura)"_cp));
      const timespec pausa{0, 20'000'000};
      ::nanosleep(&pausa, nullptr);
    }
  }
  ~Trava() { ::close(fd_); }  // closing releases the lock
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;

 private:
  [[noreturn]] void Falhar(const std::filesystem::path& trava, std::string_view motivo) {
    ::close(fd_);
    Recusar(trava, motivo);
  }
  int fd_ = -1;
};

}  // namespace

std::filesystem::path PastaDeEstado() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "salvexa";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::vector<char> memoria(16384);
    passwd registro{}, *achado = nullptr;
    if (::getpwuid_r(::geteuid(), &registro, memoria.data(), memoria.size(), &achado) == 0 && achado &&
        achado->pw_dir && achado->pw_dir[0] == '/')
      home = achado->pw_dir;
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "state" / "salvexa";
}

std::string HoraLocal(Instante instante, Instante agora) {
  const auto hm = [](Instante t, const char* formato) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, formato, &tm);
    return std::string(texto);
  };
  // Rounded up to the minute: "after 14:05" must not be a minute too early.
  const Instante arredondado = std::chrono::ceil<std::chrono::minutes>(instante);
  if (hm(arredondado, "%Y%m%d") == hm(agora, "%Y%m%d")) return hm(arredondado, "%H:%M");
  return hm(arredondado, "%H:%M de %d/%m");
}

Guarda::Guarda(std::filesystem::path pasta, std::string documento, std::chrono::milliseconds esperaTrava)
    : pasta_(std::move(pasta)),
      arquivo_(pasta_ / ("dfe-" + documento + ".estado")),
      trava_(pasta_ / ("dfe-" + documento + ".trava")),
      documento_(std::move(documento)),
      esperaTrava_(esperaTrava) {}

void Guarda::ReservarConsulta(Instante agora) {
  Trava trava(pasta_, trava_, esperaTrava_);
  Estado e = Ler(arquivo_, agora);
  // An hour old is still within the hour: only older queries leave the count.
  std::erase_if(e.consultas, [&](Instante t) { return t < agora - kJanela; });
  // A refusal keeps entries brought back to a clock put back, so they age from now on.
  const auto recusar = [&](const std::string& mensagem) {
    if (e.ajustado) Gravar(arquivo_, e);
    throw ErroDFe(Desfecho::Retido, mensagem);
  };
  if (e.bloqueio) {
    Instante ultima = *e.bloqueio;
    if (!e.consultas.empty()) ultima = std::max(ultima, e.consultas.back());
    const Instante livre = ultima + kJanela;
    if (agora < livre)
      recusar(std::string("Consulta retida: o serviço bloqueou o "_cp) + documento_ +
              " por consumo indevido (656) e cada pedido durante o bloqueio o renova; " +
              std::string("tente novamente após "_cp) + HoraLocal(livre, agora) + ".");
    e.bloqueio.reset();
  }
  if (e.consultas.size() >= static_cast<std::size_t>(kConsultasPorHora)) {
    const Instante livre = e.consultas[e.consultas.size() - kConsultasPorHora] + kJanela;
    recusar(std::string("Consulta retida: já foram feitas "_cp) + std::to_string(kConsultasPorHora) +
            " consultas pelo " + documento_ +
            std::string(" na última hora (o serviço bloquearia o CNPJ/CPF); tente novamente após "_cp) +
            HoraLocal(livre, agora) + ".");
  }
  e.consultas.push_back(agora);
  std::erase_if(e.eventos, [&](const auto& par) { return par.second < agora - kMemoriaEventos; });
  std::erase_if(e.confirmacoes, [&](const auto& par) { return par.second < agora - kMemoriaEventos; });
  Gravar(arquivo_, e);
}

Instante Guarda::RegistrarBloqueio(Instante agora) {
  Trava trava(pasta_, trava_, esperaTrava_);
  Estado e = Ler(arquivo_, agora);
  e.bloqueio = agora;
  Gravar(arquivo_, e);
  Instante ultima = agora;
  if (!e.consultas.empty()) ultima = std::max(ultima, e.consultas.back());
  return ultima + kJanela;
}

std::optional<Instante> Guarda::EventoEnviado(const std::string& chave, int tpEvento) const {
  Trava trava(pasta_, trava_, esperaTrava_);
  const Estado e = Ler(arquivo_, Instante::max());
  const auto& enviados = tpEvento == 210200 ? e.confirmacoes : e.eventos;
  const auto it = enviados.find(chave);
  if (it == enviados.end()) return std::nullopt;
  return it->second;
}

void Guarda::RegistrarEvento(const std::string& chave, Instante agora, int tpEvento) {
  Trava trava(pasta_, trava_, esperaTrava_);
  Estado e = Ler(arquivo_, agora);
  (tpEvento == 210200 ? e.confirmacoes : e.eventos)[chave] = agora;
  Gravar(arquivo_, e);
}

std::map<std::string, Instante> Guarda::EventosEnviados() const {
  Trava trava(pasta_, trava_, esperaTrava_);
  return Ler(arquivo_, Instante::max()).eventos;
}

std::string Guarda::ReservarDistribuicao(Instante agora) {
  Trava trava(pasta_, trava_, esperaTrava_);
  Estado e = Ler(arquivo_, agora);
  const auto recusar = [&](Desfecho d, const std::string& mensagem) {
    if (e.ajustado) Gravar(arquivo_, e);
    throw ErroDFe(d, mensagem);
  };
  if (e.bloqueio) {
    Instante ultima = *e.bloqueio;
    if (!e.consultas.empty()) ultima = std::max(ultima, e.consultas.back());
    const Instante livre = ultima + kJanela;
    if (agora < livre)
      recusar(Desfecho::Retido, std::string("Sincronização retida: o serviço bloqueou o "_cp) + documento_ +
                                    " por consumo indevido (656) e cada pedido durante o bloqueio o renova; " +
                                    std::string("tente novamente após "_cp) + HoraLocal(livre, agora) + ".");
  }
  if (e.semNovidades && agora < *e.semNovidades + kEsperaSemNovidades)
    recusar(Desfecho::SemNovidades,
            std::string("Nada foi pedido: o serviço já disse que não há mais documentos para o "_cp) + documento_ +
                " e bloqueia quem pede de novo antes de uma hora; " + std::string("sincronize de novo após "_cp) +
                HoraLocal(*e.semNovidades + kEsperaSemNovidades, agora) + ".");
  return e.nsu.empty() ? std::string(15, '0') : e.nsu;
}

void Guarda::AvancarDistribuicao(const std::string& ultNSU, bool semNovidades, Instante agora) {
  Trava trava(pasta_, trava_, esperaTrava_);
  Estado e = Ler(arquivo_, agora);
  // Fixed width, so the greater text is the greater number.
  if (ultNSU.size() == 15 && ultNSU.find_first_not_of("0123456789") == std::string::npos &&
      (e.nsu.empty() || ultNSU > e.nsu))
    e.nsu = ultNSU;
  else if (e.nsu.empty())
    e.nsu = std::string(15, '0');
  if (semNovidades) e.semNovidades = agora;
  Gravar(arquivo_, e);
}

bool Guarda::DistribuicaoIniciada() const {
  Trava trava(pasta_, trava_, esperaTrava_);
  return !Ler(arquivo_, Instante::max()).nsu.empty();
}

Guarda::Sincronizacao::Sincronizacao(const Guarda& guarda) {
  PrepararPasta(guarda.pasta_);
  const std::filesystem::path arquivo = guarda.pasta_ / ("dfe-" + guarda.documento_ + ".sincronizacao");
  fd_ = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) Recusar(arquivo, errno == ELOOP ? std::string("é um link simbólico"_cp) : Sistema(errno));
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int erro = errno;
    ::close(fd_);
    if (erro == EWOULDBLOCK)
      throw ErroDFe(Desfecho::SincronizacaoEmCurso,
                    std::string("Outra sincronização do "_cp) + guarda.documento_ +
                        std::string(" está em andamento; nada foi pedido. Ela continua de onde o serviço parou."_cp));
    Recusar(arquivo, Sistema(erro));
  }
}

Guarda::Sincronizacao::~Sincronizacao() { ::close(fd_); }
