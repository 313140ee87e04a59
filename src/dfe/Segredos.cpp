#include "dfe/Segredos.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

bool ProtegerSegredos() {
  const rlimit nenhum{0, 0};
  const bool semCore = ::setrlimit(RLIMIT_CORE, &nenhum) == 0;
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && semCore;
}

void Apagar(std::string& segredo) {
  // The whole buffer, not only the current size: a shorter value may follow a longer one.
  if (segredo.capacity() > 0) OPENSSL_cleanse(segredo.data(), segredo.capacity());
  segredo.clear();
}

std::optional<std::string> TirarDoAmbiente(const char* nome) {
  char* valor = std::getenv(nome);
  if (!valor) return std::nullopt;
  std::string copia;
  copia.reserve(std::strlen(valor) + 1);  // one allocation: no stray copy left by a growth
  copia.assign(valor);
  OPENSSL_cleanse(valor, std::strlen(valor));
  ::unsetenv(nome);
  return copia;
}
