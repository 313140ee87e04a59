#pragma once
// OpenSSL objects owned by unique_ptr, each freed by its own function.

#include <openssl/x509.h>

#include <memory>

namespace posse {

template <auto F>
struct Liberar {
  template <typename T>
  void operator()(T* p) const {
    F(p);
  }
};

using X509Ptr = std::unique_ptr<X509, Liberar<X509_free>>;
using Pilha = std::unique_ptr<STACK_OF(X509), Liberar<[](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }>>;

}  // namespace posse
