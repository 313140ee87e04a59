#pragma once
// The standard error kept for the program's own lines while a token's
// libraries are in use: PKCS#11 modules (and p11-kit, pkcs11-spy) may write
// anything on it at any call, even during a TLS handshake, and the lines of
// salvexa-dfe and salvexa-nfe there are documented for calling programs.

#include <memory>
#include <streambuf>

// While it lives, file descriptor 2 (where C's stderr and the libraries
// write) goes to /dev/null, and std::cerr writes to the standard error the
// process had. Made by a program's main, once, before a module is loaded;
// its end puts both back. Nothing happens when there is no standard error.
class ErroPadraoReservado {
 public:
  ErroPadraoReservado();
  ~ErroPadraoReservado();
  ErroPadraoReservado(const ErroPadraoReservado&) = delete;
  ErroPadraoReservado& operator=(const ErroPadraoReservado&) = delete;

 private:
  int original_ = -1;
  std::unique_ptr<std::streambuf> saida_;
  std::streambuf* anterior_ = nullptr;
};
