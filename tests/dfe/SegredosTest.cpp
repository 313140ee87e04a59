// Secrets that never outlive the run: no core dump, nothing left in the
// environment for processes started later.

#include "dfe/Segredos.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a child process reports, or -1 when it did not end normally.
int NoFilho(int (*corpo)()) {
  const pid_t pid = fork();
  if (pid == 0) _exit(corpo());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Segredos, UndumpableAndNoCoreFile) {
  // In a child: the test program itself stays dumpable.
  EXPECT_EQ(NoFilho([] {
              if (!ProtegerSegredos()) return 1;
              if (prctl(PR_GET_DUMPABLE) != 0) return 2;
              rlimit limite{};
              getrlimit(RLIMIT_CORE, &limite);
              return limite.rlim_cur == 0 && limite.rlim_max == 0 ? 0 : 3;
            }),
            0);
}

TEST(Segredos, PasswordTakenOutOfTheEnvironment) {
  EXPECT_EQ(NoFilho([] {
              setenv("SALVEXA_TESTE_SEGREDO", "senha secreta 123", 1);
              const char* original = std::getenv("SALVEXA_TESTE_SEGREDO");
              const std::optional<std::string> valor = TirarDoAmbiente("SALVEXA_TESTE_SEGREDO");
              if (valor != "senha secreta 123") return 1;
              if (std::getenv("SALVEXA_TESTE_SEGREDO")) return 2;
              // The bytes the environment held are overwritten (glibc keeps what setenv made).
              if (std::strstr(original, "secreta")) return 3;
              // A process started now does not inherit it.
              FILE* filho = popen("env", "r");
              std::array<char, 4096> linha;
              while (std::fgets(linha.data(), linha.size(), filho))
                if (std::strstr(linha.data(), "SALVEXA_TESTE_SEGREDO")) return 4;
              pclose(filho);
              return TirarDoAmbiente("SALVEXA_TESTE_SEGREDO") ? 5 : 0;
            }),
            0);
}

TEST(Segredos, CleansedWholeBuffer) {
  std::string segredo(64, 'x');
  segredo.resize(8);  // the longer value once held is still in the buffer
  const char* dados = segredo.data();
  const std::size_t capacidade = segredo.capacity();
  Apagar(segredo);
  EXPECT_TRUE(segredo.empty());
  EXPECT_EQ(segredo.data(), dados);  // cleared in place, not reallocated
  for (std::size_t i = 0; i < capacidade; ++i) ASSERT_NE(dados[i], 'x') << i;
}

}  // namespace
