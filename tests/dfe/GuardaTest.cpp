// The usage guard with an injected clock: 20 queries in any 60 minutes, the
// hour after the service's 656, events remembered, and the state shared by
// runs at the same time; a state it cannot trust fails closed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "CertificadoPki.h"
#include "Falha.h"
#include "dfe/Desfecho.h"
#include "dfe/Guarda.h"
#include "util/Win1252.h"

namespace {

using namespace std::chrono_literals;
const Instante kInicio{std::chrono::seconds(1773144000)};  // 2026-03-10 12:00:00 UTC
const std::string kCnpj = "11222333000181";

class GuardaTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    tzAnterior_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (tzAnterior_)
      setenv("TZ", tzAnterior_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // The message of the refusal, or "" when the query was let through.
  std::string Reservar(Instante agora) {
    try {
      Guarda(pasta_.caminho(), kCnpj).ReservarConsulta(agora);  // a new object each time, as a new run would
      return "";
    } catch (const ErroDFe& e) {
      EXPECT_EQ(e.desfecho(), Desfecho::Retido);
      return win1252::ParaUtf8(e.what());
    }
  }
  teste::PastaTemporaria pasta_;
  std::optional<std::string> tzAnterior_;
};

TEST_F(GuardaTest, TwentyQueriesInAnySixtyMinutes) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Reservar(kInicio + i * 90s), "") << i;  // the last at 12:28:30
  const std::string retida = Reservar(kInicio + 40min);
  EXPECT_NE(retida.find("20 consultas"), std::string::npos) << retida;
  EXPECT_NE(retida.find("após 13:00"), std::string::npos) << retida;
  EXPECT_NE(Reservar(kInicio + 60min), "");        // the first one is exactly an hour old: still counts
  EXPECT_EQ(Reservar(kInicio + 60min + 1s), "");   // now it has left the window
  EXPECT_NE(Reservar(kInicio + 60min + 2s), "");   // and that slot is taken again
  EXPECT_EQ(Reservar(kInicio + 61min + 31s), "");  // the second one (12:01:30) has left too
}

TEST_F(GuardaTest, AfterTheServiceBlocksNothingIsAskedForAnHour) {
  ASSERT_EQ(Reservar(kInicio), "");
  ASSERT_EQ(Reservar(kInicio + 10min), "");
  const Instante livre = Guarda(pasta_.caminho(), kCnpj).RegistrarBloqueio(kInicio + 10min);
  EXPECT_EQ(livre, kInicio + 70min);
  // A second run asks nothing: the block is in the shared state.
  const std::string retida = Reservar(kInicio + 69min);
  EXPECT_NE(retida.find("656"), std::string::npos) << retida;
  EXPECT_NE(retida.find("após 13:10"), std::string::npos) << retida;
  EXPECT_EQ(Reservar(kInicio + 70min), "");
  EXPECT_EQ(Reservar(kInicio + 71min), "");  // the block is over, not renewed by the query let through
}

TEST_F(GuardaTest, TheAcknowledgementIsRememberedPerKey) {
  const std::string chave = "35261104252011000110550010000000011000079196";
  EXPECT_FALSE(Guarda(pasta_.caminho(), kCnpj).EventoEnviado(chave));
  Guarda(pasta_.caminho(), kCnpj).RegistrarEvento(chave, kInicio);
  ASSERT_EQ(Reservar(kInicio + 1min), "");  // other writes keep it
  EXPECT_EQ(Guarda(pasta_.caminho(), kCnpj).EventoEnviado(chave), kInicio);
  EXPECT_FALSE(Guarda(pasta_.caminho(), kCnpj).EventoEnviado(chave.substr(0, 43) + "0"));
  EXPECT_FALSE(Guarda(pasta_.caminho(), "99888777000166").EventoEnviado(chave));  // per CNPJ
}

TEST_F(GuardaTest, EachCnpjHasItsOwnCount) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Reservar(kInicio + i * 1s), "");
  EXPECT_NO_THROW(Guarda(pasta_.caminho(), "99888777000166").ReservarConsulta(kInicio + 30s));
}

TEST_F(GuardaTest, AClockPutBackDoesNotFreeTheCount) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Reservar(kInicio + 5h + i * 1s), "");
  EXPECT_NE(Reservar(kInicio), "");  // entries ahead of the clock count as now
  EXPECT_EQ(Reservar(kInicio + 60min + 1s), "");
}

TEST_F(GuardaTest, TwoRunsAtOnceShareTheCount) {
  // Two processes, 15 queries each at the same moment: 20 pass in all.
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  int minhas = 0;
  for (int i = 0; i < 15; ++i) {
    try {
      Guarda(pasta_.caminho(), kCnpj).ReservarConsulta(kInicio + i * 1s);
      ++minhas;
    } catch (const ErroDFe&) {
    }
  }
  if (filho == 0) _exit(minhas);
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(minhas + WEXITSTATUS(status), 20);
  std::ifstream estado(Guarda(pasta_.caminho(), kCnpj).arquivo());
  std::stringstream texto;
  texto << estado.rdbuf();
  std::size_t linhas = 0;
  for (std::size_t p = 0; (p = texto.str().find("consulta ", p)) != std::string::npos; ++p) ++linhas;
  EXPECT_EQ(linhas, 20u);
}

// The refusal's message when the guard fails closed ("" and a test failure when it lets the query through).
std::string Indisponivel(const std::function<void()>& chamar) {
  try {
    chamar();
  } catch (const ErroDFe& e) {
    EXPECT_EQ(e.desfecho(), Desfecho::EstadoIndisponivel) << e.what();
    return win1252::ParaUtf8(e.what());
  }
  ADD_FAILURE() << "the guard let the query through";
  return "";
}

std::string LerTexto(const std::filesystem::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream texto;
  texto << f.rdbuf();
  return texto.str();
}

TEST_F(GuardaTest, StateThatCannotBeKeptLetsNothingThrough) {
  const std::string arquivo = pasta_ / "arquivo";
  std::ofstream(arquivo) << "x";
  const std::string motivo =
      Indisponivel([&] { Guarda(std::filesystem::path(arquivo) / "salvexa", kCnpj).ReservarConsulta(kInicio); });
  EXPECT_NE(motivo.find("Nenhuma consulta foi enviada"), std::string::npos) << motivo;
}

// A state that cannot be read, parsed or trusted is never taken for "no
// queries yet": nothing is let through and the file stays as it was.
TEST_F(GuardaTest, UntrustedOrUnparsableStateIsRefusedAndKept) {
  struct Caso {
    const char* nome;
    std::function<void(const std::filesystem::path& arquivo)> preparar;
    const char* motivo;
    bool soComoRoot = false, soSemRoot = false;
  };
  const auto escrever = [](const std::string& texto) {
    return [texto](const std::filesystem::path& a) { std::ofstream(a, std::ios::binary) << texto; };
  };
  const auto escreverComModo = [](mode_t modo) {
    return [modo](const std::filesystem::path& a) {
      std::ofstream(a) << "versao 1\nconsulta 1773144000\n";
      chmod(a.c_str(), modo);
    };
  };
  const Caso casos[] = {
      {"unknown kind", escrever("versao 1\nconsulta 1773144000\nnovidade 12\n"), "linha 3"},
      {"malformed time", escrever("consulta 17731440x0\n"), "linha 1"},
      {"negative time", escrever("consulta -5\n"), "linha 1"},
      {"extra field", escrever("consulta 1773144000 1\n"), "linha 1"},
      {"malformed key", escrever("evento 3526 1773144000\n"), "linha 1"},
      {"malformed NSU", escrever("nsu 12345\n"), "linha 1"},
      {"malformed end of the distribution", escrever("versao 1\nsemnovidades ontem\n"), "linha 2"},
      {"newer version", escrever("versao 2\nconsulta 1773144000\n"), "linha 1"},
      {"cut in the middle of a line", escrever("versao 1\nconsulta 17731"), "meio de uma linha"},
      {"binary",
       escrever(std::string("\x7f"
                            "ELF\0\1\2\n",
                            8)),
       "linha 1"},
      {"emptied", escrever(""), "vazio"},
      {"writable by others", escreverComModo(0666), "outros usuários"},
      {"writable by the group", escreverComModo(0620), "outros usuários"},
      {"unreadable", escreverComModo(0200), "Permission denied", false, true},
      {"another user's",
       [](const std::filesystem::path& a) {
         std::ofstream(a) << "versao 1\n";
         ASSERT_EQ(chown(a.c_str(), 65534, 65534), 0);
       },
       "outro usuário", true},
      {"FIFO", [](const std::filesystem::path& a) { ASSERT_EQ(mkfifo(a.c_str(), 0600), 0); }, "arquivo comum"},
      {"directory", [](const std::filesystem::path& a) { std::filesystem::create_directory(a); }, "arquivo comum"},
      {"symbolic link",
       [](const std::filesystem::path& a) {
         std::ofstream(a.string() + ".alvo") << "versao 1\n";
         std::filesystem::create_symlink(a.string() + ".alvo", a);
       },
       "link simbólico"},
  };
  for (const Caso& caso : casos) {
    if ((caso.soComoRoot && geteuid() != 0) || (caso.soSemRoot && geteuid() == 0)) continue;
    SCOPED_TRACE(caso.nome);
    teste::PastaTemporaria pasta;
    Guarda guarda(pasta.caminho(), kCnpj);
    caso.preparar(guarda.arquivo());
    struct stat antes {};
    lstat(guarda.arquivo().c_str(), &antes);
    const std::string texto = S_ISREG(antes.st_mode) ? LerTexto(guarda.arquivo()) : "";
    for (const auto& chamar : std::initializer_list<std::function<void()>>{
             [&] { guarda.ReservarConsulta(kInicio); }, [&] { guarda.RegistrarBloqueio(kInicio); },
             [&] { guarda.RegistrarEvento(std::string(44, '1'), kInicio); },
             [&] { guarda.EventoEnviado(std::string(44, '1')); }}) {
      const std::string motivo = Indisponivel(chamar);
      EXPECT_NE(motivo.find(caso.motivo), std::string::npos) << motivo;
    }
    struct stat depois {};
    lstat(guarda.arquivo().c_str(), &depois);
    EXPECT_EQ(depois.st_ino, antes.st_ino);
    EXPECT_EQ(depois.st_mode, antes.st_mode);
    if (S_ISREG(antes.st_mode)) {
      EXPECT_EQ(LerTexto(guarda.arquivo()), texto);
    }
  }
}

// A directory others may write to lets them remove the state: refused too.
TEST_F(GuardaTest, AStateDirectoryOthersCanWriteIsRefused) {
  const std::filesystem::path pasta = pasta_.caminho() / "estado";
  std::filesystem::create_directory(pasta);
  chmod(pasta.c_str(), 0777);
  EXPECT_NE(Indisponivel([&] { Guarda(pasta, kCnpj).ReservarConsulta(kInicio); }).find("outros usuários"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Guarda(pasta, kCnpj).arquivo()));
}

// The distribution's sequence lives beside the counts: kept by every rewrite of the state.
TEST_F(GuardaTest, TheSequenceSurvivesKeyQueriesAndHoldsTheHourAfterNothingMore) {
  Guarda guarda(pasta_.caminho(), kCnpj);
  EXPECT_FALSE(guarda.DistribuicaoIniciada());
  EXPECT_EQ(guarda.ReservarDistribuicao(kInicio), "000000000000000");
  guarda.AvancarDistribuicao("000000000000120", true, kInicio);
  guarda.AvancarDistribuicao("000000000000050", false, kInicio);  // never back
  ASSERT_EQ(Reservar(kInicio + 1min), "");                        // a key query rewrites the state
  EXPECT_TRUE(guarda.DistribuicaoIniciada());
  const auto [desfecho, mensagem] = Falha([&] { guarda.ReservarDistribuicao(kInicio + 59min); });
  EXPECT_EQ(desfecho, Desfecho::SemNovidades);
  EXPECT_NE(win1252::ParaUtf8(mensagem).find("após 13:00"), std::string::npos) << mensagem;
  EXPECT_EQ(guarda.ReservarDistribuicao(kInicio + 60min), "000000000000120");
  guarda.RegistrarBloqueio(kInicio + 61min);
  EXPECT_EQ(Falha([&] { guarda.ReservarDistribuicao(kInicio + 90min); }).first, Desfecho::Retido);
}

// The first format had no version line: its files are still read, and rewritten with one.
TEST_F(GuardaTest, AStateOfTheFirstFormatIsKept) {
  const std::string chave = "35261104252011000110550010000000011000079196";
  const std::filesystem::path arquivo = Guarda(pasta_.caminho(), kCnpj).arquivo();
  std::ofstream(arquivo) << "# salvexa-dfe: queries to the distribution service by this CNPJ/CPF\nconsulta "
                         << (kInicio - 5min).time_since_epoch() / 1s << "\nevento " << chave << " 1773100000\n";
  chmod(arquivo.c_str(), 0644);
  ASSERT_EQ(Reservar(kInicio), "");
  const std::string texto = LerTexto(arquivo);
  EXPECT_NE(texto.find("versao 1\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("evento " + chave), std::string::npos) << texto;
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 5) << texto;
}

TEST_F(GuardaTest, PrivateModesWhateverTheUmask) {
  const auto modo = [](const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  for (const mode_t mascara : {mode_t{0}, mode_t{0277}}) {  // all open, and one that would leave no write
    SCOPED_TRACE(mascara);
    const std::filesystem::path pasta = pasta_.caminho() / ("novo-" + std::to_string(mascara)) / "salvexa";
    std::filesystem::create_directories(pasta.parent_path());  // the user's own, as ~/.local/state is
    const mode_t anterior = umask(mascara);
    Guarda guarda(pasta, kCnpj);
    const bool reservou = [&] {
      try {
        guarda.ReservarConsulta(kInicio);
        return true;
      } catch (const ErroDFe&) {
        return false;
      }
    }();
    umask(anterior);
    ASSERT_TRUE(reservou);
    EXPECT_EQ(modo(pasta), 0700u);
    EXPECT_EQ(modo(guarda.arquivo()), 0600u);
    EXPECT_EQ(modo(pasta / ("dfe-" + kCnpj + ".trava")), 0600u);
  }
}

// Another run holding the lock ends the wait after the bound, with the reason.
TEST_F(GuardaTest, AHeldLockEndsTheWaitInBoundedTime) {
  Guarda(pasta_.caminho(), kCnpj).ReservarConsulta(kInicio);
  const std::filesystem::path trava = pasta_.caminho() / ("dfe-" + kCnpj + ".trava");
  const int fd = open(trava.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // another open file: conflicts even within this process
  const auto inicio = std::chrono::steady_clock::now();
  const std::string motivo =
      Indisponivel([&] { Guarda(pasta_.caminho(), kCnpj, 300ms).ReservarConsulta(kInicio + 1s); });
  const auto passou = std::chrono::steady_clock::now() - inicio;
  close(fd);
  EXPECT_NE(motivo.find("outra execução segura a trava"), std::string::npos) << motivo;
  EXPECT_GE(passou, 300ms);
  EXPECT_LT(passou, 5s);
  EXPECT_EQ(Reservar(kInicio + 2s), "");  // released: the next run goes on
}

TEST(PastaDeEstado, XdgStateHomeOrTheDefaultUnderHome) {
  const auto restaurar = [](const char* nome, const char* valor) {
    if (valor)
      setenv(nome, valor, 1);
    else
      unsetenv(nome);
  };
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const std::string xdgAnterior = xdg ? xdg : "";
  const char* home = std::getenv("HOME");
  const std::string homeAnterior = home ? home : "";
  setenv("HOME", "/home/fulano", 1);
  setenv("XDG_STATE_HOME", "/var/estado", 1);
  EXPECT_EQ(PastaDeEstado(), "/var/estado/salvexa");
  setenv("XDG_STATE_HOME", "relativo", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(PastaDeEstado(), "/home/fulano/.local/state/salvexa");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(PastaDeEstado(), "/home/fulano/.local/state/salvexa");
  // Without HOME, the home of the password database; never the current directory.
  for (const char* semHome : {static_cast<const char*>(nullptr), "", "relativo"}) {
    restaurar("HOME", semHome);
    const passwd* registro = getpwuid(geteuid());
    ASSERT_NE(registro, nullptr);
    EXPECT_EQ(PastaDeEstado(), std::filesystem::path(registro->pw_dir) / ".local/state/salvexa");
  }
  restaurar("XDG_STATE_HOME", xdg ? xdgAnterior.c_str() : nullptr);
  restaurar("HOME", home ? homeAnterior.c_str() : nullptr);
}

}  // namespace
