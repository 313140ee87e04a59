/*
 * Sends descriptor 2 to /dev/null while std::cerr writes through a small streambuf to a private
 * duplicate of the original standard error. The constructor flushes, duplicates, redirects and
 * then swaps cerr's buffer; the destructor undoes these steps in reverse. When any step fails, the
 * constructor leaves everything as it was and marks itself inactive.
 */
#include "dfe/ErroPadrao.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {

// Unbuffered: std::cerr flushes after every output anyway.
class SaidaParaDescritor : public std::streambuf {
 public:
  explicit SaidaParaDescritor(int fd) : fd_(fd) {}

 protected:
  // Loops over partial writes and retries on EINTR. It stops on an error or a zero-byte write and
  // returns the count written; a short count makes the stream set badbit.
  std::streamsize xsputn(const char* dados, std::streamsize n) override {
    std::streamsize feitos = 0;
    while (feitos < n) {
      const ssize_t r = ::write(fd_, dados + feitos, static_cast<std::size_t>(n - feitos));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      feitos += r;
    }
    return feitos;
  }
  int_type overflow(int_type c) override {
    // An end-of-file character is a flush request, and nothing is buffered, so it just reports
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

}  // namespace

ErroPadraoReservado::ErroPadraoReservado() {
  // Flushes both the C++ and the C streams so that text already buffered goes to the real standard
  // error before descriptor 2 changes.
  std::cerr.flush();
  std::fflush(stderr);
  // A minimum of 3 keeps the copy off descriptors 0 to 2, and close-on-exec keeps it out of child
  // processes.
  original_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original_ < 0) return;
  const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nulo < 0 || dup2(nulo, STDERR_FILENO) < 0) {
    if (nulo >= 0) ::close(nulo);
    ::close(original_);
    original_ = -1;
    return;
  }
  ::close(nulo);
  saida_ = std::make_unique<SaidaParaDescritor>(original_);
  anterior_ = std::cerr.rdbuf(saida_.get());
}

ErroPadraoReservado::~ErroPadraoReservado() {
  if (original_ < 0) return;
  std::cerr.flush();
  // cerr gets its old buffer back here, in the body, because saida_ is destroyed only after the
  // body runs. This keeps cerr from ever pointing at a freed buffer.
  std::cerr.rdbuf(anterior_);
  std::fflush(stderr);
  dup2(original_, STDERR_FILENO);
  ::close(original_);
}
