// The fiscal validators and text helpers on arbitrary text. Input: one flag
// byte (bit 0: IgnorarInicio), the two characters of a UF, then the text
// (the IE, and the value every other validator reads). Each check states what
// must hold for any text; only ErroConversao may leave a validator, and only
// where it is documented to.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "XmlAceito.h"
#include "util/ChaveAcesso.h"
#include "util/ErroConversao.h"
#include "util/Win1252.h"
#include "util/kxnAuxiliar.h"

namespace {

// Prints the broken rule with the input, bounded by its size because a string_view need not end in
// NUL. It then aborts so the fuzzer keeps the input as a crash.
void Exigir(bool condicao, const char* oque, std::string_view texto = {}) {
  if (!condicao) {
    std::fprintf(stderr, "broken: %s [%.*s]\n", oque, static_cast<int>(texto.size()), texto.data());
    std::abort();
  }
}

// Lets a thrown ErroConversao be compared like a result.
enum Resultado { Falso, Verdadeiro, Erro };

// Only ErroConversao is caught; any other exception leaves the fuzzer and counts as a crash.
template <class F>
Resultado Rodar(F&& validar) {
  try {
    return validar() ? Verdadeiro : Falso;
  } catch (const ErroConversao&) {
    return Erro;
  }
}

// The number the text starts with, 0 when none: decimal codes reach the code validators.
int NumeroInicial(std::string_view t) {
  int n = 0;
  // On no leading number, or one out of int's range, from_chars leaves n unchanged at 0. Example:
  // "35abc" gives 35, "-7" gives -7, " 35" gives 0.
  std::from_chars(t.data(), t.data() + t.size(), n);
  return n;
}

// Every byte up to 32, space and control characters alike; the unsigned cast keeps bytes of 128
// and above non-blank.
bool Branco(char c) { return static_cast<unsigned char>(c) <= 32; }

// The IE as the validator compares it: trimmed, ASCII letters in upper case.
std::string Normalizada(std::string_view ie) {
  std::string t = Trim(ie);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

// UFs that name an entry of the registration table.
bool UFDaTabela(std::string_view uf) {
  constexpr std::string_view kUFs =
      "|AC|AL|A1|AP|A2|AM|BA|CE|DF|ES|GO|MA|MT|MS|MG|PA|PB|PR|PE|PI|RJ|RN|RS|RO|RR|SC|SP|SE|T0|TO|";
  // A UF holding '|' is refused first, so it cannot match across the table's separators.
  return uf.size() == 2 && uf.find('|') == std::string_view::npos &&
         kUFs.find("|" + std::string(uf) + "|") != std::string_view::npos;
}

void ConferirIE(std::string_view ie, std::string_view uf, bool ignorarInicio) {
  const Resultado r = Rodar([&] { return ConferirInscricaoEstadual(ie, uf, ignorarInicio); });
  // Only AP may raise; every other UF must answer true or false.
  Exigir(r != Erro || uf == "AP", "ConferirInscricaoEstadual raises outside AP", ie);
  // Blanks of several kinds on both ends must leave the outcome unchanged.
  const std::string padded = " \t" + std::string(ie) + "\r\n ";
  Exigir(Rodar([&] { return ConferirInscricaoEstadual(padded, uf, ignorarInicio); }) == r,
         "blanks around the IE change the outcome", ie);
  // Ignoring the first digits may only widen what is accepted, never reject a valid IE.
  if (!ignorarInicio && r == Verdadeiro)
    Exigir(Rodar([&] { return ConferirInscricaoEstadual(ie, uf, true); }) == Verdadeiro,
           "an IE valid with its first digits checked is invalid with them ignored", ie);

  const std::string n = Normalizada(ie);
  const bool semRegistro = n == "ISENTO" || n == "EM ANDAMENTO";
  // These two words are accepted for any UF, EX included, so they are checked before EX.
  if (semRegistro) {
    Exigir(r == Verdadeiro, "ISENTO or EM ANDAMENTO is not valid", ie);
    return;
  }
  if (uf == "EX") {
    // For EX, only an empty IE or fourteen zeros is valid.
    Exigir(r == (n.empty() || n == "00000000000000" ? Verdadeiro : Falso), "an IE of UF EX", ie);
    return;
  }
  // No return here: the digit-count rule below still applies.
  if (!UFDaTabela(uf) || n.empty()) Exigir(r == Falso, "an IE without a table entry or empty is valid", ie);
  std::size_t digitos = 0;
  // Counts digits among the first 30 characters; more than 14 fits no mask.
  for (const char c : std::string_view(n).substr(0, 30)) digitos += c >= '0' && c <= '9';
  if (digitos > 14) Exigir(r != Verdadeiro, "an IE longer than every mask is valid", ie);
}

void ConferirIdentificadores(std::string_view t) {
  const std::string digitos = ExtrairDigitos(t);
  Exigir(TodosDigitos(digitos), "ExtrairDigitos keeps a non-digit", t);

  const Resultado suframa = Rodar([&] { return ConferirSUFRAMA(t); });
  // SUFRAMA may raise only when the text holds at least nine digits.
  Exigir(suframa != Erro || digitos.size() >= 9, "ConferirSUFRAMA raises with fewer than 9 digits", t);
  if (suframa == Verdadeiro) Exigir(TodosDigitos(t.substr(0, 9)), "a SUFRAMA with a non-digit is valid", t);

  const Resultado cnpj = Rodar([&] { return ConferirCNPJ(t); });
  // CNPJ may raise only on 14 characters, CPF only on 11.
  Exigir(cnpj != Erro || t.size() == 14, "ConferirCNPJ raises on a text not 14 long", t);
  // The alphanumeric CNPJ: capitals allowed in the first 12, the check digits digits.
  if (cnpj == Verdadeiro)
    Exigir(t.size() == 14 && TodosDigitos(t.substr(12)) &&
               t.substr(0, 12).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos,
           "a CNPJ not of 12 digits or capitals and 2 digits is valid", t);
  const Resultado cpf = Rodar([&] { return ConferirCPF(t); });
  Exigir(cpf != Erro || t.size() == 11, "ConferirCPF raises on a text not 11 long", t);
  if (cpf == Verdadeiro) Exigir(t.size() == 11 && TodosDigitos(t), "a CPF not of 11 digits is valid", t);

  int digito = -1;
  // A computed digit is only possible for exactly 43 digits and must be a single decimal digit.
  if (CalcularDigitoChave(digito, t))
    Exigir(digitos.size() == 43 && digito >= 0 && digito <= 9, "CalcularDigitoChave", t);
  if (ConferirChaveAcesso(t)) {
    Exigir(t.size() == 47 && t.starts_with("NFe") && EChaveAcesso(t.substr(3)),
           "a key not NFe + an access key is valid", t);
    // The 47th character must be the check digit of the 43 characters after "NFe".
    Exigir(t[46] == '0' + DigitoDaChave(t.substr(3, 43)), "a key with a wrong digit is valid", t);
  }
  // The key's form: digits but for capitals at positions 7 to 18; the check digit in range.
  if (EChaveAcesso(t)) {
    Exigir(TodosDigitos(t.substr(0, 6)) && TodosDigitos(t.substr(18)), "a key with a letter outside 7-18 is valid", t);
    // A key already in form must survive normalisation unchanged.
    Exigir(NormalizarChave(t) == t, "a valid key changes when normalised", t);
  }
  const int dv = DigitoDaChave(t);
  // -1 stands for no digit computable, as for a text of the wrong length.
  Exigir(dv >= -1 && dv <= 9, "DigitoDaChave out of range", t);
  if (ConferirAnoMes(t)) Exigir(t.size() == 4 && TodosDigitos(t), "ConferirAnoMes", t);

  const std::string_view uf = t.substr(0, 2);
  // Every UF except EX must map to a code and back to itself.
  if (ConferirSiglaUF(uf) && uf != "EX")
    Exigir(SiglaPorCodigoUF(CodigoPorSiglaUF(uf)) == uf, "a UF does not come back from its code", t);
}

// Runs with both the raw-bytes value and the leading decimal number of the text.
void ConferirCodigos(int codigo) {
  if (ConferirCodigoUF(codigo))
    Exigir(CodigoPorSiglaUF(SiglaPorCodigoUF(codigo)) == codigo, "a UF code does not come back from its UF");
  else
    Exigir(SiglaPorCodigoUF(codigo).empty(), "an invalid UF code has a UF");
  if (ConferirCodigoMunicipio(codigo))
    Exigir(codigo >= 1000000 && codigo <= 9999999, "a municipality code not of 7 digits is valid");
  const int pais = ConferirCodigoPais(codigo);
  Exigir(pais >= -1 && pais <= 1, "ConferirCodigoPais out of -1..1");
  if (ConferirItemServico(codigo)) Exigir(codigo >= 101 && codigo <= 4001, "a service item out of the list is valid");
  // Zero-padding to width 5 keeps every value from 0 to 99999 at exactly five characters.
  if (codigo >= 0 && codigo <= 99999) Exigir(NumeroComZeros(codigo, 5).size() == 5, "NumeroComZeros width");
}

void ConferirTextoXML(std::string_view t) {
  const std::string aparado = Trim(t);
  // Both trimming helpers must agree, and neither may leave a blank at either end.
  Exigir(aparado == Aparar(t), "Trim and Aparar differ", t);
  Exigir(aparado.empty() || (!Branco(aparado.front()) && !Branco(aparado.back())), "Trim leaves a blank", t);
  for (const bool retirarEspacos : {false, true}) {
    // Each output byte must be printable ASCII. With retirarEspacos no double space may remain,
    // and either way the text must form a well-formed element when wrapped in <a>.
    const std::string valor = PrepararTextoXML(retirarEspacos, t, true);
    for (const char c : valor)
      Exigir(c >= 32 && c <= 126, "a prepared text without accents holds a byte out of 32..126", t);
    Exigir(valor.find("  ") == std::string::npos || !retirarEspacos, "a run of spaces is left", t);
    ExigirXmlAceito("<a>" + valor + "</a>", [](xmlNodePtr) {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  // Needs the flag byte and the two UF characters; shorter inputs are skipped.
  if (tamanho < 3) return 0;
  const bool ignorarInicio = (dados[0] & 1) != 0;
  const std::string_view uf(reinterpret_cast<const char*>(dados) + 1, 2);
  const std::string_view texto(reinterpret_cast<const char*>(dados) + 3, tamanho - 3);
  ConferirIE(texto, uf, ignorarInicio);
  ConferirIdentificadores(texto);
  std::int32_t binario = 0;
  // Copies at most four bytes, in host byte order; a shorter text leaves the remaining bytes zero.
  std::memcpy(&binario, texto.data(), std::min<std::size_t>(texto.size(), sizeof binario));
  ConferirCodigos(binario);
  ConferirCodigos(NumeroInicial(texto));
  ConferirTextoXML(texto);
  return 0;
}
