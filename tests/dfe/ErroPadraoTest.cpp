#include "dfe/ErroPadrao.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Standard error pointed at a memory file for the test's length; what reached it.
class ErroCapturado {
 public:
  ErroCapturado() : arquivo_(memfd_create("erro", MFD_CLOEXEC)), salvo_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(arquivo_, STDERR_FILENO);
  }
  ~ErroCapturado() {
    std::fflush(stderr);
    dup2(salvo_, STDERR_FILENO);
    close(salvo_);
    close(arquivo_);
  }
  std::string Texto() const {
    char texto[512];
    const ssize_t n = pread(arquivo_, texto, sizeof texto, 0);
    return n > 0 ? std::string(texto, static_cast<std::size_t>(n)) : "";
  }

 private:
  int arquivo_, salvo_;
};

TEST(ErroPadraoReservado, SoAsLinhasDoProgramaChegam) {
  ErroCapturado capturado;
  {
    const ErroPadraoReservado reservado;
    std::cerr << "salvexa-dfe: linha do programa" << std::endl;
    std::fprintf(stderr, "p11-kit: uma biblioteca escreve\n");
    std::fflush(stderr);
    ASSERT_EQ(write(STDERR_FILENO, "*** spy ***\n", 12), 12);
    std::cerr << "salvexa-dfe: outra" << '\n';
  }
  // Afterwards all goes where it went before.
  std::fprintf(stderr, "depois\n");
  std::fflush(stderr);
  EXPECT_EQ(capturado.Texto(), "salvexa-dfe: linha do programa\nsalvexa-dfe: outra\ndepois\n");
}

}  // namespace
