# Writes SAIDA, a C++ source whose function FUNCAO() returns the certificates
# of the PEM file ARQUIVO one by one (a literal each: a whole bundle would be
# longer than a string literal may portably be).
file(READ ${ARQUIVO} _conteudo)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" _certificados "${_conteudo}")
set(_literais "")
foreach(_certificado ${_certificados})
  string(APPEND _literais "    R\"PEM(${_certificado}\n)PEM\",\n")
endforeach()
file(WRITE ${SAIDA}.novo
  "// Generated from ${ARQUIVO} by EmbutirPem.cmake.\n"
  "#include \"dfe/CadeiaIcpBrasil.h\"\n"
  "std::span<const std::string_view> ${FUNCAO}() {\n"
  "  static constexpr std::string_view kPem[] = {\n${_literais}  };\n"
  "  return kPem;\n"
  "}\n")
file(COPY_FILE ${SAIDA}.novo ${SAIDA} ONLY_IF_DIFFERENT)
file(REMOVE ${SAIDA}.novo)
