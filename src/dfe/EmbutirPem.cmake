# Writes SAIDA, a C++ source whose function FUNCAO() returns the certificates
# of the PEM file ARQUIVO one by one, each with the common name its "#" line
# names (a literal each: a whole bundle would be longer than a string literal
# may portably be).
file(READ ${ARQUIVO} _conteudo)
string(REGEX MATCHALL "# [0-9a-f]+ [^\n]+\n-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" _blocos
       "${_conteudo}")
set(_literais "")
foreach(_bloco ${_blocos})
  string(REGEX REPLACE "^# [0-9a-f]+ ([^\n]+) \\([0-9-]+ \\.\\. [0-9-]+\\)\n.*" "\\1" _nome "${_bloco}")
  string(FIND "${_bloco}" "-----BEGIN" _inicio)
  string(SUBSTRING "${_bloco}" ${_inicio} -1 _pem)
  string(APPEND _literais "    {R\"CN(${_nome})CN\"sv, R\"PEM(${_pem}\n)PEM\"sv},\n")
endforeach()
file(WRITE ${SAIDA}.novo
  "// Generated from ${ARQUIVO} by EmbutirPem.cmake.\n"
  "#include \"dfe/CadeiaIcpBrasil.h\"\n"
  "// The literals' lengths known at once (sv): clang gives up counting characters this long at compile time.\n"
  "using namespace std::string_view_literals;\n"
  "std::span<const CertificadoEmbutido> ${FUNCAO}() {\n"
  "  static constexpr CertificadoEmbutido kCertificados[] = {\n${_literais}  };\n"
  "  return kCertificados;\n"
  "}\n")
file(COPY_FILE ${SAIDA}.novo ${SAIDA} ONLY_IF_DIFFERENT)
file(REMOVE ${SAIDA}.novo)
