/*
 * Validates and formats NF-e data: it cleans text for XML output, pads numbers, looks up state and
 * country codes, checks the digits of CNPJ, CPF, SUFRAMA, municipality and state registration, and
 * builds and checks the 47-character "NFe"-prefixed access key. ComporChave builds a key by
 * padding each field with NumeroComZeros, filling the numeric code at random or from the invoice
 * number, and appending the digit from CalcularDigitoChave. ConferirChaveAcesso works the other
 * way: it checks the digit through EChaveAcesso, then the UF, the year-month and the CNPJ inside
 * the key. Malformed digits make helpers such as ValorDigito throw ErroConversao; some callers
 * catch it and return false, others let it through. The lookup tables are constexpr and the random
 * generator is per thread, so calls share no other state.
 */
#include "util/kxnAuxiliar.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "util/ChaveAcesso.h"
#include "util/ErroConversao.h"
#include "util/Win1252.h"
#include "util/ZoltUtil.h"

namespace {

// Every byte from 0 through 32 counts as blank, so tab, CR, LF and other control bytes are trimmed
// just like a space.
constexpr bool EhBranco(char c) { return static_cast<unsigned char>(c) <= 32; }

// Digit value of the character at `i` of `valor`, which must be a digit; the
// error names the field and the value.
int ValorDigito(std::string_view campo, std::string_view valor, std::size_t i) {
  // The message counts positions from 1, so index 0 is reported as position 1.
  const char c = valor[i];
  if (!EhDigito(c))
    throw ErroConversao(std::string(campo) + ": '" + std::string(valor) + "' " +
                        std::string("tem um caractere que não é dígito na posição "_cp) + std::to_string(i + 1) + ".");
  return c - '0';
}

// Mod-11 check digit: 11 - (S mod 11), 0 when the rest is 0 or 1.
int DigitoModulo11(int soma) {
  // Example: a sum of 25 leaves 3 and gives 8, while sums of 22 or 23 leave 0 or 1 and give 0.
  const int resto = soma % 11;
  return resto <= 1 ? 0 : 11 - resto;
}

// Byte mapping of the accent removal: accented letters to plain ones, every
// other byte outside 32..126 to a space.
constexpr std::array<unsigned char, 256> MontarTabelaSemAcento() {
  // The _cp literal makes each accented letter a single byte, and the static_assert pins both
  // strings to 46 bytes. The letter at index i of the first string maps to the letter at the same
  // index of the second.
  constexpr std::string_view acentuadas = "àâêôûãõáéíóúçüîäëïöèìòùÀÂÊÔÛÃÕÁÉÍÓÚÇÜÎÄËÏÖÈÌÒÙ"_cp;
  constexpr std::string_view simples = "aaeouaoaeioucuiaeioeiouAAEOUAOAEIOUCUIAEIOEIOU";
  static_assert(acentuadas.size() == 46 && simples.size() == 46);
  std::array<unsigned char, 256> tabela{};
  // Printable ASCII first maps to itself and the accented letters then overwrite their own bytes.
  // Every other byte outside 32..126, tab and line breaks included, becomes a space.
  for (int c = 0; c < 256; ++c) tabela[c] = (c >= 32 && c <= 126) ? static_cast<unsigned char>(c) : ' ';
  for (std::size_t i = 0; i < acentuadas.size(); ++i)
    tabela[static_cast<unsigned char>(acentuadas[i])] = static_cast<unsigned char>(simples[i]);
  return tabela;
}
// The table is built at compile time, so AnexarTextoXML needs only one index by the byte's
// unsigned value.
constexpr std::array<unsigned char, 256> kSemAcento = MontarTabelaSemAcento();

// Gives the entity for the five XML-special characters and an empty view for any other character;
// the caller reads the empty view as "copy the byte as it is".
constexpr std::string_view EntidadeXML(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// Holds the 27 states with their two-letter abbreviations and numeric codes; the UF lookups below
// scan it in order and return on the first match.
struct UF {
  std::string_view sigla;
  int codigo;
};
// clang-format off
constexpr std::array<UF, 27> kUFs = {{
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
    {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
    {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
    {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17},
}};
// clang-format on

}  // namespace

// ---- Text and number helpers ----

std::string_view Aparar(std::string_view Texto) {
  while (!Texto.empty() && EhBranco(Texto.front())) Texto.remove_prefix(1);
  while (!Texto.empty() && EhBranco(Texto.back())) Texto.remove_suffix(1);
  // The result is a view into the caller's text and lives only as long as that text; Trim copies
  // it when an owned string is needed.
  return Texto;
}

// Example: "\t 12 \r\n" becomes "12", and a text of blanks only becomes empty.
std::string Trim(std::string_view Texto) { return std::string(Aparar(Texto)); }

// The text is appended to destino, not written over it, and trimming and collapsing look only at
// what this call adds. Earlier content is never trimmed, and a blank right after it is still
// dropped as a leading blank.
void AnexarTextoXML(std::string& destino, bool RetirarEspacos, std::string_view Texto, bool RetirarAcentos) {
  // One pass doing accent removal, escaping, space collapsing and trimming at once;
  // escaping adds no spaces, so the order of the steps does not change the result.
  const std::size_t inicio = destino.size();
  for (const char original : Texto) {
    // With RetirarAcentos set, any byte outside printable ASCII that is not a known accented
    // letter becomes a space, and the trim and collapse steps then treat it like any other space.
    const char c = RetirarAcentos ? static_cast<char>(kSemAcento[static_cast<unsigned char>(original)]) : original;
    if (destino.size() == inicio && EhBranco(c)) continue;  // leading trim
    // Only a plain space is collapsed, and only when RetirarEspacos is set. back() always has a
    // character here, because the line above already skipped every blank while nothing had been
    // appended. Example: "a   b" becomes "a b", but "a\t b" keeps both characters.
    if (c == ' ' && RetirarEspacos && destino.back() == ' ') continue;
    const std::string_view entidade = EntidadeXML(c);
    if (entidade.empty())
      destino += c;
    else
      destino += entidade;
  }
  while (destino.size() > inicio && EhBranco(destino.back())) destino.pop_back();
}

std::string PrepararTextoXML(bool RetirarEspacos, std::string_view Texto, bool RetirarAcentos) {
  std::string saida;
  // A few bytes beyond the input size leave room for escapes; more entity growth than that just
  // reallocates.
  saida.reserve(Texto.size() + 8);
  AnexarTextoXML(saida, RetirarEspacos, Texto, RetirarAcentos);
  return saida;
}

// Keeps only the characters EhDigito accepts, in their order; "12.345-6" gives "123456".
std::string ExtrairDigitos(std::string_view Texto) {
  std::string saida;
  saida.reserve(Texto.size());
  for (const char c : Texto)
    if (EhDigito(c)) saida += c;
  return saida;
}

// An empty text returns true; TextoNumerico and NumeroIE test for emptiness themselves when they
// need at least one digit.
bool TodosDigitos(std::string_view Texto) {
  for (const char c : Texto)
    if (!EhDigito(c)) return false;
  return true;
}

std::string NumeroComZeros(long long Numero, int Tamanho) {
  if (Tamanho <= 0) return {};
  // The Tamanho zeros in front make the text at least Tamanho long, and substr keeps its last
  // Tamanho characters. NumeroComZeros(7, 3) builds "0007" and returns "007";
  // NumeroComZeros(12345, 3) returns "345", losing the leading digits.
  const std::string texto = std::string(static_cast<std::size_t>(Tamanho), '0') + std::to_string(Numero);
  return texto.substr(texto.size() - static_cast<std::size_t>(Tamanho));
}

std::string CompletarNumeroEndereco(bool Ajustar, std::string_view Numero) {
  std::string numero = Trim(Numero);
  // Only an all-digit number of one or two characters is padded to three: "5" becomes "005" and
  // "12" becomes "012". "S/N", "12A" or anything of three or more characters comes back trimmed
  // and otherwise unchanged.
  if (Ajustar && TodosDigitos(numero)) {
    if (numero.size() == 1)
      numero.insert(0, "00");
    else if (numero.size() == 2)
      numero.insert(0, "0");
  }
  return numero;
}

std::string TextoEntre(std::string_view Texto, std::string_view Inicio, std::string_view Fim) {
  // Returns the text between the first Inicio and the first Fim after it. An empty or missing
  // delimiter gives an empty string, the same as an empty match. Example: ("a<x>1</x>", "<x>",
  // "</x>") gives "1".
  if (Inicio.empty() || Fim.empty()) return {};
  const std::size_t posInicio = Texto.find(Inicio);
  if (posInicio == std::string_view::npos) return {};
  const std::size_t comeco = posInicio + Inicio.size();
  const std::size_t posFim = Texto.find(Fim, comeco);
  if (posFim == std::string_view::npos) return {};
  return std::string(Texto.substr(comeco, posFim - comeco));
}

bool TagNaLista(std::string_view Tag, std::string_view Lista) {
  // The list is read as items between consecutive bars, as in "|a|b|". Text before the first bar
  // or after the last is never an item, and an empty item between two adjacent bars is skipped, so
  // it cannot match every tag.
  std::size_t abre = Lista.find('|');
  while (abre != std::string_view::npos) {
    const std::size_t fecha = Lista.find('|', abre + 1);
    if (fecha == std::string_view::npos) break;
    const std::string_view item = Lista.substr(abre + 1, fecha - abre - 1);
    if (!item.empty()) {
      // "|" + item inside "|" + Tag: a prefix of the tag, or a piece after a "|" in it.
      if (Tag.starts_with(item)) return true;
      // Example: tag "det|prod" matches list "|prod|" through the piece after its bar, and matches
      // list "|de|" because "de" is a prefix of the whole tag.
      for (std::size_t barra = Tag.find('|'); barra != std::string_view::npos; barra = Tag.find('|', barra + 1))
        if (Tag.substr(barra + 1).starts_with(item)) return true;
    }
    // The closing bar of one item is the opening bar of the next, so neighbouring items share a
    // bar.
    abre = fecha;
  }
  return false;
}

int UltimoDigito(std::string_view Texto) {
  // The value of the final digit is returned; an empty text or a non-digit ending throws rather
  // than returning a sentinel.
  if (Texto.empty() || !EhDigito(Texto.back()))
    throw ErroConversao("Id da NF-e: '" + std::string(Texto) + "' " +
                        std::string("não termina no dígito verificador."_cp));
  return Texto.back() - '0';
}

std::string VersaoDoLeiaute(TkxnSchema Schema, int Leiaute) {
  struct Linha {
    TkxnSchema schema;
    std::uint64_t leiautes;  // bit n set: Leiaute n
    std::string_view versao;
  };
  // Both lambdas run at compile time and turn layout numbers into a bit mask; every number used is
  // below 64, so the shifts stay inside the 64-bit word.
  constexpr auto Valores = [](std::initializer_list<int> valores) {
    std::uint64_t bits = 0;
    for (const int v : valores) bits |= std::uint64_t{1} << v;
    return bits;
  };
  constexpr auto Faixa = [](int de, int ate) {
    std::uint64_t bits = 0;
    for (int v = de; v <= ate; ++v) bits |= std::uint64_t{1} << v;
    return bits;
  };
  // Rows are searched in order, and the first row with the same schema and the layout's bit set
  // gives the version. Within one schema the masks do not overlap, so the order never decides
  // between two rows.
  static constexpr Linha kTabela[] = {
      {TsPL005c, Valores({0, 1, 3, 11, 13, 35, 36}), "1.01"},
      {TsPL005c, Valores({2, 5, 6, 7, 10, 12, 15, 16, 18, 20}), "1.07"},
      {TsPL005c, Valores({4, 8, 9, 14, 17, 19}), "1.10"},
      {TsPL005c, Faixa(21, 34) | Valores({37}), "1.03"},
      {TsPL005c, Valores({38}), "2.00"},
      {TsPL006, Faixa(2, 20) | Valores({35, 36, 38}), "2.00"},
      {TsPL_CTe_103, Faixa(21, 34) | Valores({37}), "1.03"},
      {TsPL_CTe_104, Faixa(21, 34) | Valores({37}), "1.04"},
  };
  // Layouts outside 0..38 skip the table, which also keeps the shift below 64; an unmatched schema
  // or layout falls through to "0.00". Example: TsPL006 with layout 10 falls in Faixa(2, 20) and
  // gives "2.00".
  if (Leiaute >= 0 && Leiaute <= 38)
    for (const Linha& linha : kTabela)
      if (linha.schema == Schema && (linha.leiautes >> Leiaute & 1)) return std::string(linha.versao);
  return "0.00";
}

// ---- Fiscal identifiers and access key ----

bool ConferirCodigoUF(int Codigo) {
  for (const UF& uf : kUFs)
    if (uf.codigo == Codigo) return true;
  return false;
}

bool ConferirSiglaUF(std::string_view Sigla) {
  // "EX" is accepted here although kUFs has no row for it, so SiglaPorCodigoUF never returns it
  // and CodigoPorSiglaUF gives 0 for it.
  if (Sigla == "EX") return true;
  for (const UF& uf : kUFs)
    if (uf.sigla == Sigla) return true;
  return false;
}

std::string SiglaPorCodigoUF(int Codigo) {
  for (const UF& uf : kUFs)
    if (uf.codigo == Codigo) return std::string(uf.sigla);
  // An unknown code gives an empty string here, and an unknown abbreviation gives 0 in
  // CodigoPorSiglaUF; no state in kUFs has either value.
  return {};
}

int CodigoPorSiglaUF(std::string_view Sigla) {
  for (const UF& uf : kUFs)
    if (uf.sigla == Sigla) return uf.codigo;
  return 0;
}

bool ConferirCNPJ(std::string_view CNPJ) {
  // Only a wrong length returns false. A non-digit in the last two places, or anything other than
  // a digit or a capital in the first twelve, makes ValorDigito throw ErroConversao.
  if (CNPJ.size() != 14) return false;
  static constexpr int kPesos[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  int digitos[14];
  // The alphanumeric CNPJ: root and order may hold capitals, worth their code minus 48.
  for (int i = 0; i < 14; ++i) {
    const char c = CNPJ[static_cast<std::size_t>(i)];
    // A capital counts as its code minus 48, so 'A' is 17 and 'Z' is 42.
    digitos[i] = (i < 12 && c >= 'A' && c <= 'Z') ? c - '0' : ValorDigito("CNPJ", CNPJ, static_cast<std::size_t>(i));
  }
  int soma1 = 0, soma2 = 0;
  // The first check digit uses the twelve weights from index 1 (5,4,3,2,9,...,2). The second uses
  // all thirteen weights (6,5,...,2) over the twelve characters plus the first check digit. Both
  // go through DigitoModulo11.
  for (int i = 0; i < 12; ++i) soma1 += digitos[i] * kPesos[i + 1];
  for (int i = 0; i < 13; ++i) soma2 += digitos[i] * kPesos[i];
  // Both digits are compared at once as a two-digit number, so check digits 4 and 5 must read 45.
  return digitos[12] * 10 + digitos[13] == DigitoModulo11(soma1) * 10 + DigitoModulo11(soma2);
}

bool ConferirCPF(std::string_view CPF) {
  if (CPF.size() != 11) return false;
  int digitos[11];
  // Each of the 11 characters must be a digit, or ValorDigito throws; a wrong length only returns
  // false.
  for (int i = 0; i < 11; ++i) digitos[i] = ValorDigito("CPF", CPF, static_cast<std::size_t>(i));
  int soma1 = 0, soma2 = 0;
  // soma1 weights the first nine digits from 10 down to 2. soma2 weights them from 11 down to 3
  // and then adds the first check digit times 2 before the second digit is taken.
  for (int i = 0; i < 9; ++i) {
    soma1 += digitos[i] * (10 - i);
    soma2 += digitos[i] * (11 - i);
  }
  const int primeiro = DigitoModulo11(soma1);
  soma2 += primeiro * 2;
  return digitos[9] * 10 + digitos[10] == primeiro * 10 + DigitoModulo11(soma2);
}

bool CalcularDigitoChave(int& Digito, std::string_view Chave) {
  // Each character is the weight for the key digit at the same index: the cycle 2 to 9 read from
  // the right, so the 43rd digit weighs 2 and the first weighs 4.
  static constexpr std::string_view kPesos = "4329876543298765432987654329876543298765432";
  const std::string digitos = ExtrairDigitos(Chave);
  Digito = 0;
  // Non-digits are dropped before weighing. With fewer than 43 digits, Digito stays 0 and the
  // result is false; with more, the digit comes from the first 43 but the result is still false.
  if (digitos.size() < kPesos.size()) return false;
  int soma = 0;
  for (std::size_t i = 0; i < kPesos.size(); ++i) soma += (digitos[i] - '0') * (kPesos[i] - '0');
  Digito = DigitoModulo11(soma);
  return digitos.size() == kPesos.size();
}

namespace {

// One generator per thread, seeded once from the system's entropy source: two
// keys composed in the same clock tick must not share their "random" code, and
// pages converted side by side must not race on one generator.
int CodigoAleatorio(int maximo) {
  thread_local std::mt19937 gerador{std::random_device{}()};
  // The range includes both ends, so maximo is the largest code that can come out; 0 is also
  // possible, and the caller draws again.
  return std::uniform_int_distribution<int>(0, maximo)(gerador);
}

// Year and month of a TDateTime (days since 1899-12-30; the integer part is the day).
bool AnoMes(double data, int& ano, int& mes) {
  // Values that are not finite, or lie more than three million days on either side of the epoch,
  // make the function return false instead of yielding a year.
  if (!std::isfinite(data) || std::fabs(data) > 3.0e6) return false;
  using namespace std::chrono;
  // trunc drops the fraction toward zero, so 45000.75 counts as 45000 days after the epoch.
  const year_month_day ymd{sys_days{year{1899} / December / 30} + days{static_cast<long>(std::trunc(data))}};
  ano = int(ymd.year());
  mes = int(unsigned(ymd.month()));
  return true;
}

bool ComporChave(std::string& Chave, int cUF, int cNF, int modelo, int serie, int nNF, const int* tpEmis, double dEmi,
                 std::string_view CNPJ) {
  // Chave is cleared first, so every false return leaves it empty.
  Chave.clear();
  // Padding keeps only the last digits of a field: a minus sign would be cut
  // off and the key would read as that of another document.
  if (cUF < 0 || cNF < -1 || modelo < 0 || serie < 0 || nNF < 0 || (tpEmis && *tpEmis < 0)) return false;
  try {
    // The code field has 8 digits when the emission type takes a place and 9 when it does not;
    // these maxima keep a random code inside that width.
    const int maximo = tpEmis ? 99999998 : 999999998;
    // A cNF of 0 asks for a random non-zero code and -1 for one derived from nNF; any other value
    // is used as given, and the padding keeps only its last digits.
    int codigo = cNF;
    while (codigo == 0) codigo = CodigoAleatorio(maximo);
    if (codigo == -1) codigo = DerivarCodigoNumerico(nNF);
    int ano = 0, mes = 0;
    if (!AnoMes(dEmi, ano, mes)) return false;
    // The "NFe" prefix matches the Id form; it is cut off again before the digit is computed.
    std::string chave = "NFe";
    chave += NumeroComZeros(cUF, 2);
    chave += NumeroComZeros(ano % 100, 2);
    chave += NumeroComZeros(mes, 2);
    // Only the CNPJ's digits are used, padded with zeros on the right and cut to 14, so a short
    // CNPJ is zero-filled at its end and a long one loses its tail.
    chave += (ExtrairDigitos(CNPJ) + "00000000000000").substr(0, 14);
    chave += NumeroComZeros(modelo, 2);
    chave += NumeroComZeros(serie, 3);
    chave += NumeroComZeros(nNF, 9);
    if (tpEmis) chave += NumeroComZeros(*tpEmis, 1);
    // With tpEmis the layout is 2 UF + 4 year-month + 14 CNPJ + 2 model + 3 series + 9 number + 1
    // type + 8 code = 43 digits; without it, the 9-digit code gives the same 43. Example: cUF 35
    // with ano % 100 of 24 and mes 3 starts "352403".
    chave += NumeroComZeros(codigo, tpEmis ? 8 : 9);
    int digito = 0;
    if (!CalcularDigitoChave(digito, chave.substr(3))) return false;
    // "NFe" plus 43 digits plus the check digit makes the 47 characters that ConferirChaveAcesso
    // requires.
    Chave = chave + std::to_string(digito);
    return true;
  } catch (const std::exception&) {
    // Any exception thrown by the helpers ends the same way as the other failures: an empty key
    // and false.
    Chave.clear();
    return false;
  }
}

}  // namespace

bool ComporChaveAcesso(std::string& Chave, int cUF, int cNF, int modelo, int serie, int nNF, int tpEmis, double dEmi,
                       std::string_view CNPJ) {
  // Passes the address of its own copy of tpEmis; ComporChave reads it only during the call.
  return ComporChave(Chave, cUF, cNF, modelo, serie, nNF, &tpEmis, dEmi, CNPJ);
}

bool ComporChaveAcessoSemTipoEmissao(std::string& Chave, int cUF, int cNF, int modelo, int serie, int nNF, double dEmi,
                                     std::string_view CNPJ) {
  // A null tpEmis selects the layout without the emission-type digit and with a 9-digit code.
  return ComporChave(Chave, cUF, cNF, modelo, serie, nNF, nullptr, dEmi, CNPJ);
}

int DerivarCodigoNumerico(int Numero) {
  if (Numero < 0)
    throw ErroConversao(std::string("Número da NF-e: '"_cp) + std::to_string(Numero) + "' " +
                        std::string("é negativo."_cp));
  std::string texto;
  const std::string numero = std::to_string(Numero);
  // The decimal text is repeated ten times, so even 0 leaves at least nine digits to weight.
  // Example: 5 gives "5555555555".
  for (int i = 0; i < 10; ++i) texto += numero;
  // Each of the nine rounds weights the first nine characters by 2 to 10 and puts the sum modulo
  // 11 in front; a remainder of 10 adds two characters. For 5: 5*(2+...+10) = 270, and 270 mod 11
  // is 6, giving "65555555555"; then 6*2 + 5*52 = 272 puts 8 in front.
  for (int vez = 0; vez < 9; ++vez) {
    int soma = 0;
    for (int k = 0; k < 9; ++k) soma += (texto[k] - '0') * (k + 2);
    texto.insert(0, std::to_string(soma % 11));
  }
  // All of the first eight characters come from the rounds, so the result has at most eight digits
  // and fits in an int.
  return std::stoi(texto.substr(0, 8));
}

int CodigoNumericoDaChave(std::string_view Chave, double Versao) {
  const std::string digitos = ExtrairDigitos(Chave);
  // From version 2.0 on, the emission-type digit sits at index 34 and the 8-digit code spans
  // 35..42; before that, the code spans the nine digits 34..42. Indices count digits only, after
  // the "NFe" prefix and any other non-digits are removed.
  const std::size_t inicio = Versao >= 2.0 ? 35 : 34;
  const std::size_t tamanho = Versao >= 2.0 ? 8 : 9;
  if (digitos.size() < inicio + tamanho)
    throw ErroConversao("Chave de acesso: '" + std::string(Chave) + "' " +
                        std::string("é curta demais para o código numérico ("_cp) + std::to_string(digitos.size()) +
                        std::string(" dígitos, são precisos "_cp) + std::to_string(inicio + tamanho) + ").");
  // Digits after the code, such as the check digit at index 43, are ignored.
  return std::stoi(digitos.substr(inicio, tamanho));
}

bool ConferirChaveAcesso(std::string_view Chave) {
  // Exactly "NFe" + 44 characters: a longer text must not pass on a stray last digit.
  if (Chave.size() != 47 || !Chave.starts_with("NFe")) return false;
  try {
    // EChaveAcesso checks the 44 characters after the prefix: capitals only in the CNPJ positions,
    // and the check digit.
    const std::string_view chave = Chave.substr(3);
    if (!EChaveAcesso(chave)) return false;
    // EChaveAcesso leaves only digits in the first two places, so stoi reads the state code; any
    // exception in this block still ends as false through the catch.
    if (!ConferirCodigoUF(std::stoi(std::string(chave.substr(0, 2))))) return false;
    if (!ConferirAnoMes(chave.substr(2, 4))) return false;
    // The 14 characters from index 6 are the CNPJ. Letters pass in its first twelve places, and
    // its last two places are key positions that EChaveAcesso already required to be digits.
    return ConferirCNPJ(chave.substr(6, 14));
  } catch (const std::exception&) {
    return false;
  }
}

bool ConferirAnoMes(std::string_view AAMM) {
  if (AAMM.size() != 4 || !TodosDigitos(AAMM)) return false;
  // Only the month is checked, 01 to 12, and any two-digit year passes: "2413" is refused for
  // month 13 and "0001" is accepted.
  const int mes = (AAMM[2] - '0') * 10 + (AAMM[3] - '0');
  return mes >= 1 && mes <= 12;
}

// Model 1 passes; every other number returns false.
bool ConferirModeloNF(int Modelo) { return Modelo == 1; }

// ---- Code-list and state-registration validators ----

namespace {

// Municipalities whose codes break the check-digit rule; matched on their first six digits.
constexpr std::string_view kMunicipiosExcecao =
    "|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|";

// A non-empty text of digits only (the decimal text of a negative code is not).
bool TextoNumerico(const std::string& texto) { return !texto.empty() && TodosDigitos(texto); }

// clang-format off
constexpr std::array<std::string_view, 240> kPaises = {
    "0132", "7560", "0175", "0230", "0370", "0400", "0418", "0434", "0477", "0531", "0590", "0639", "0647", "0655", "0698", "0728",
    "0736", "0779", "0809", "0817", "0833", "0850", "0876", "0884", "2291", "0906", "0973", "0981", "1015", "1058", "1082", "1112",
    "0310", "1155", "1198", "1279", "1457", "1414", "1490", "1511", "1546", "1376", "1538", "7889", "1589", "1600", "1635", "5118",
    "7412", "1651", "1694", "1732", "1775", "8885", "1830", "1872", "1902", "1937", "1961", "1988", "1953", "1996", "2321", "7838",
    "2356", "2402", "6874", "2445", "2399", "2437", "2470", "2461", "2453", "2496", "2518", "2534", "2550", "2593", "8702", "2674",
    "2712", "1619", "2755", "2810", "2852", "2895", "2917", "2933", "2976", "3018", "3050", "3093", "3131", "3174", "1504", "3379",
    "3255", "3298", "3344", "3310", "3417", "3450", "3514", "3557", "3573", "3611", "3654", "3727", "3697", "3751", "3794", "3832",
    "3867", "3913", "3999", "1508", "3964", "4030", "4111", "4200", "4235", "4260", "4278", "4316", "4340", "4383", "4405", "4421",
    "4456", "4472", "4499", "4502", "4525", "4553", "4588", "4618", "4642", "4677", "3595", "4723", "4740", "4766", "4774", "4855",
    "4880", "4936", "0930", "4995", "4901", "5053", "4944", "4952", "4979", "4985", "5010", "5070", "5088", "5177", "5215", "5258",
    "5282", "5312", "5355", "5380", "5428", "5487", "5568", "5665", "5738", "5754", "5800", "5452", "5762", "5860", "5894", "5932",
    "5991", "6033", "6114", "6076", "6238", "6254", "6289", "6408", "6475", "6602", "6700", "6750", "6769", "6858", "6781", "6777",
    "6904", "6912", "6971", "7102", "7153", "6955", "7005", "7056", "7285", "7358", "7370", "7315", "7447", "7480", "7501", "7544",
    "7595", "7641", "7676", "7706", "7722", "7765", "7803", "7919", "7820", "7951", "8001", "8109", "8052", "8150", "8206", "8230",
    "8249", "8273", "8281", "8311", "8338", "8451", "8478", "5517", "8486", "8508", "8583", "8630", "8664", "8737", "8907", "6653",
};
// clang-format on

// Items of the service list (101 is item 1.01), as inclusive ranges.
struct FaixaServico {
  // Both ends are included, so {101, 108} accepts 101 through 108 and a single item is written
  // with equal ends.
  int de, ate;
};
// clang-format off
constexpr FaixaServico kItensServico[] = {
    {101, 108},   {201, 201},   {302, 305},   {401, 423},   {501, 509},   {601, 605},   {701, 713},
    {716, 722},   {801, 801},   {802, 802},   {901, 903},   {1001, 1010}, {1101, 1104}, {1201, 1217},
    {1302, 1305}, {1401, 1413}, {1501, 1518}, {1601, 1601}, {1701, 1706}, {1708, 1724}, {1801, 1801},
    {1901, 1901}, {2001, 2003}, {2101, 2101}, {2201, 2201}, {2301, 2301}, {2401, 2401}, {2501, 2504},
    {2601, 2601}, {2701, 2701}, {2801, 2801}, {2901, 2901}, {3001, 3001}, {3101, 3101}, {3201, 3201},
    {3301, 3301}, {3401, 3401}, {3501, 3501}, {3601, 3601}, {3701, 3701}, {3801, 3801}, {3901, 3901},
    {4001, 4001},
};
// clang-format on
constexpr int ContarItensServico() {
  int total = 0;
  for (const FaixaServico& f : kItensServico) total += f.ate - f.de + 1;
  return total;
}
// The ranges are recounted at compile time, so an edit that changes the number of items away from
// 193 stops the build.
static_assert(ContarItensServico() == 193);

// State registration: masks of 14 positions (N digit, X/Y first/second check digit, blank unused).
struct MascaraIE {
  char letra;
  // posicoes has 14 places. The first non-blank place starts the digits, so the places used are 14
  // minus the leading blanks, and X and Y mark where the check digits are read.
  std::string_view posicoes;
};
// clang-format off
constexpr MascaraIE kMascarasIE[] = {
    {'A', "     NNNNNNNNX"},
    {'B', " NNNNNNNNNNNXY"},
    {'C', "   NNNNNNNNNNX"},
    {'D', "NNNNNNNNNNNNNX"},
    {'E', "      NNNNNNYX"},
    {'F', "    NNNNNNNNXY"},
    {'G', "    NNNNNNNNNX"},
    {'H', "  NNNNNNNNXNNY"},
    {'I', "  NNNNNNNNXNNN"},
    {'J', "     NNNNNNNXY"},
};
// clang-format on

struct PesosIE {
  char letra;
  // One weight per place of the 14-place number; a weight of 0 leaves that place out of the sum.
  std::array<int, 14> pesos;
};
// clang-format off
constexpr PesosIE kPesosIE[] = {
    {'A', {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'B', {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0, 0}},
    {'C', {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 0, 2}},
    {'D', {0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 4, 3, 2, 0}},
    {'E', {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
    {'F', {0, 0, 0, 9, 8, 0, 0, 7, 6, 5, 4, 3, 2, 0}},
    {'G', {5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'H', {8, 7, 6, 5, 4, 3, 2, 7, 6, 5, 4, 3, 2, 0}},
    {'I', {7, 6, 5, 4, 3, 2, 7, 6, 5, 4, 3, 2, 0, 0}},
    {'J', {0, 1, 2, 1, 1, 2, 1, 2, 1, 2, 1, 2, 0, 0}},
    {'K', {0, 3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'L', {0, 0, 1, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0, 0}},
    {'M', {0, 0, 3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'N', {0, 0, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'O', {0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 0, 0}},
    {'P', {0, 0, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
    {'Q', {0, 0, 0, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
};
// clang-format on

struct VerificacaoIE {
  char pesos;     // weight row, '!' = no such check
  char primeiro;  // required first digit, or class A, B, C, X
  // A single character that EntradaAceita matches against groups: A or 2 use the reduced sum, B or
  // 0 multiply by ten, C or 1 add 4g+5, D or 0 take the remainder, and E, 1 or 2 take the modulus
  // minus the remainder.
  char regra;
  int modulo;
};
struct EntradaIE {
  std::string_view uf;  // "A1"/"A2": the two number ranges of AP
  char mascara;
  // verificacao1 is compared with the X place and verificacao2 with the Y place; either may be
  // kSem.
  VerificacaoIE verificacao1, verificacao2;
  int g;  // the digit that stands for 11
};
// Marks an unused check: its '!' weight row makes EntradaAceita skip it.
constexpr VerificacaoIE kSem = {'!', ' ', ' ', 0};
// clang-format off
constexpr EntradaIE kEntradasIE[] = {
    {"AC", 'A', {'A', '0', 'E', 11}, kSem, 0},
    {"AC", 'B', {'B', '0', 'E', 11}, {'A', '1', 'E', 11}, 0},
    {"AL", 'A', {'A', '2', '0', 11}, kSem, 0},
    {"A1", 'A', {'A', '0', '1', 11}, kSem, 0},
    {"AP", 'A', {'A', '0', '1', 11}, kSem, 1},
    {"A2", 'A', {'A', '0', 'E', 11}, kSem, 0},
    {"AM", 'A', {'A', '0', 'E', 11}, kSem, 0},
    {"BA", 'E', {'B', 'A', 'E', 10}, {'C', 'X', 'E', 10}, 0},
    {"BA", 'E', {'B', 'B', 'E', 11}, {'C', 'X', 'E', 11}, 0},
    {"CE", 'A', {'A', '0', 'E', 11}, kSem, 0},
    {"DF", 'B', {'B', '0', 'E', 11}, {'A', '7', 'E', 11}, 0},
    {"ES", 'A', {'A', '0', 'E', 11}, kSem, 0},
    {"GO", 'A', {'A', '1', 'E', 11}, kSem, 1},
    {"GO", 'A', {'A', '1', 'E', 11}, kSem, 0},
    {"MA", 'A', {'A', '1', 'E', 11}, kSem, 0},
    {"MT", 'C', {'A', 'X', 'E', 11}, kSem, 0},
    {"MS", 'A', {'A', '2', 'E', 11}, kSem, 0},
    {"MG", 'B', {'J', 'X', '2', 10}, {'K', 'X', 'E', 11}, 0},
    {"PA", 'A', {'A', '1', 'E', 11}, kSem, 0},
    {"PB", 'A', {'A', '1', 'E', 11}, kSem, 0},
    {"PR", 'F', {'I', 'X', 'E', 11}, {'H', 'X', 'E', 11}, 0},
    {"PE", 'D', {'G', '1', 'E', 11}, kSem, 1},
    {"PI", 'A', {'A', '1', 'E', 11}, kSem, 0},
    {"RJ", 'E', {'H', 'X', 'E', 11}, kSem, 0},
    {"RN", 'A', {'A', '2', '0', 11}, kSem, 0},
    {"RS", 'G', {'A', 'X', 'E', 11}, kSem, 0},
    {"RO", 'A', {'D', 'X', 'E', 11}, kSem, 1},
    {"RO", 'D', {'A', 'X', 'E', 11}, kSem, 1},
    {"RR", 'A', {'E', '2', 'D', 9}, kSem, 0},
    {"SC", 'A', {'A', 'X', 'E', 11}, kSem, 0},
    {"SP", 'H', {'L', 'X', 'D', 11}, {'M', 'X', 'D', 11}, 0},
    {"SP", 'I', {'L', 'X', 'D', 11}, kSem, 0},
    {"SE", 'A', {'A', 'X', 'E', 11}, kSem, 0},
    {"T0", 'C', {'F', '2', 'E', 11}, kSem, 0},
    {"TO", 'A', {'N', 'X', 'E', 11}, kSem, 0},
    {"PE", 'J', {'O', 'X', 'E', 11}, {'P', 'X', 'E', 11}, 0},
    {"RN", 'G', {'Q', '2', '0', 11}, kSem, 0},
};
// clang-format on
static_assert(std::size(kEntradasIE) == 37);

// Both lookups scan by letter. Every mask and weight letter used in kEntradasIE has a row here,
// and EntradaAceita relies on that when it uses the results without testing them.
constexpr std::string_view Mascara(char letra) {
  for (const MascaraIE& m : kMascarasIE)
    if (m.letra == letra) return m.posicoes;
  return {};
}

constexpr const std::array<int, 14>* Pesos(char letra) {
  for (const PesosIE& p : kPesosIE)
    if (p.letra == letra) return &p.pesos;
  return nullptr;
}

// Required first digit: the digit itself or one of the classes A, B, C, X.
bool PrimeiroDigitoAceito(char digito, char exigido) {
  // A accepts 0 to 5 and 8, B accepts 6, 7 and 9, C accepts 0, 1 and 5, X accepts any digit; any
  // other value must equal the digit itself.
  switch (exigido) {
    case 'A':
      return std::string_view("0123458").find(digito) != std::string_view::npos;
    case 'B':
      return std::string_view("679").find(digito) != std::string_view::npos;
    case 'C':
      return std::string_view("015").find(digito) != std::string_view::npos;
    case 'X':
      return true;
    default:
      return digito == exigido;
  }
}

// True when the rule is any character of letras, so one rule can fire several steps; rule '0' both
// multiplies by ten and takes the plain remainder.
bool RegraTem(char regra, std::string_view letras) { return letras.find(regra) != std::string_view::npos; }

bool EntradaAceita(const EntradaIE& entrada, const std::string& digitos, bool IgnorarInicio) {
  const std::string_view mascara = Mascara(entrada.mascara);
  // Example: mask A has five leading blanks and so uses 9 places; digits "12345" become d
  // "000012345" and d14 "00000000012345". More digits than places fail at once.
  const std::size_t usadas = mascara.size() - mascara.find_first_not_of(' ');
  if (digitos.size() > usadas) return false;
  const std::string d = std::string(usadas - digitos.size(), '0') + digitos;
  const std::string d14 = std::string(14 - usadas, '0') + d;
  const VerificacaoIE* verificacoes[2] = {&entrada.verificacao1, &entrada.verificacao2};
  for (int i = 0; i < 2; ++i) {
    const VerificacaoIE& v = *verificacoes[i];
    if (v.pesos == '!') continue;
    // Unless IgnorarInicio is set, check i tests the character at index i of d, the zero-padded
    // used places, against its required first digit.
    if (!IgnorarInicio && !PrimeiroDigitoAceito(d[i], v.primeiro)) return false;
    const std::array<int, 14>& pesos = *Pesos(v.pesos);
    int s1 = 0, s2 = 0;
    // s1 is the plain weighted sum; s2 replaces each product above 9 with the product minus 9,
    // which is its digit sum for products up to 18.
    for (int k = 0; k < 14; ++k) {
      const int produto = (d14[k] - '0') * pesos[k];
      s1 += produto;
      s2 += produto > 9 ? produto - 9 : produto;
    }
    int digito = 0;
    // The steps run in this order: pick s2, scale by ten, add 4g+5, then take the remainder or the
    // modulus minus the remainder. Example with rule 'E', modulus 11 and s1 100: 100 mod 11 is 1,
    // so the digit is 10, which then becomes 0.
    if (RegraTem(v.regra, "A2")) s1 = s2;
    if (RegraTem(v.regra, "B0")) s1 *= 10;
    if (RegraTem(v.regra, "C1")) s1 += 4 * entrada.g + 5;
    if (RegraTem(v.regra, "D0")) digito = s1 % v.modulo;
    if (RegraTem(v.regra, "E12")) digito = v.modulo - s1 % v.modulo;
    if (digito == 10) digito = 0;
    // 11 only comes from the modulus minus a zero remainder with modulus 11, and it becomes the
    // entry's g.
    if (digito == 11) digito = entrada.g;
    // The result must equal the digit at the mask's X place for the first check, or at its Y place
    // for the second, read from the 14-place text.
    if (d14[mascara.find(i == 0 ? 'X' : 'Y')] - '0' != digito) return false;
  }
  return true;
}

// The AP registration read as a whole number, which picks its number range.
// Digits only: a sign would move the number into the other range.
long long NumeroIE(const std::string& ie) {
  if (ie.empty() || !TodosDigitos(ie))
    throw ErroConversao(std::string("Inscrição Estadual: '"_cp) + ie + "' " +
                        std::string("não é um número inteiro válido."_cp));
  long long numero = 0;
  // Past fourteen nines the value stops growing, so an overlong string of digits stays at that
  // value instead of overflowing; both AP thresholds are far below it.
  for (const char c : ie) numero = numero > 99999999999999LL ? numero : numero * 10 + (c - '0');
  return numero;
}

}  // namespace

bool ConferirCodigoMunicipio(int Codigo) {
  // 9999999 passes before any other check.
  if (Codigo == 9999999) return true;
  const std::string texto = std::to_string(Codigo);
  // If the code's first six digits begin a listed exception, only an exact listed code passes,
  // with no digit check: 2201919 passes, while 2201910 shares its first six digits and fails.
  if (kMunicipiosExcecao.find("|" + texto.substr(0, 6)) != std::string_view::npos)
    return kMunicipiosExcecao.find("|" + texto + "|") != std::string_view::npos;
  // A negative code fails here, since its text starts with '-', and so does any code that is not
  // seven characters long.
  if (texto.size() != 7 || !TextoNumerico(texto)) return false;
  // The first two digits must be a state code, and the next four may not all be zero.
  if (!ConferirCodigoUF(std::stoi(texto.substr(0, 2))) || texto.substr(2, 4) == "0000") return false;
  static constexpr int kPesos[7] = {1, 2, 1, 2, 1, 2, 0};
  int soma = 0;
  // Weights 1 and 2 alternate over the first six digits, and a product of 10 or more adds its two
  // digits. Example 3550308: 3+1+5+0+3+0 = 12, and 12 mod 10 is 2, so the digit is 8, which
  // matches.
  for (int i = 0; i < 7; ++i) {
    const int produto = (texto[i] - '0') * kPesos[i];
    soma += produto >= 10 ? produto / 10 + produto % 10 : produto;
  }
  const int digito = soma % 10 == 0 ? 0 : 10 - soma % 10;
  return texto[6] - '0' == digito;
}

// Returns 1 for a listed code, 0 for an unlisted code whose fourth digit still passes the check,
// and -1 for everything else.
int ConferirCodigoPais(int Codigo) {
  // Codes have four digits at most: 91058 or -1058 are not Brazil.
  if (Codigo < 0 || Codigo > 9999) return -1;
  // Padding to four digits lets a code such as 132 match its zero-padded entry "0132" in kPaises.
  const std::string texto = NumeroComZeros(Codigo, 4);
  for (const std::string_view pais : kPaises)
    if (pais == texto) return 1;
  // Weights 4, 3 and 2 go over the first three digits through DigitoModulo11. For 1058: 4+0+10 =
  // 14, and 14 mod 11 is 3, giving 8.
  const int soma = (texto[0] - '0') * 4 + (texto[1] - '0') * 3 + (texto[2] - '0') * 2;
  return DigitoModulo11(soma) == texto[3] - '0' ? 0 : -1;
}

// Example: 1413 falls inside {1401, 1413} and passes, while 1414 matches no range and fails.
bool ConferirItemServico(int Codigo) {
  for (const FaixaServico& f : kItensServico)
    if (Codigo >= f.de && Codigo <= f.ate) return true;
  return false;
}

bool ConferirSUFRAMA(std::string_view ISUF) {
  // Nine digits must appear anywhere in the text, but the check then reads the first nine
  // characters themselves, so a non-digit among them makes ValorDigito throw.
  if (ExtrairDigitos(ISUF).size() < 9) return false;
  int soma = 0;
  // Weights run from 9 down to 1 over the first nine characters, and a result of 10 or 11 becomes
  // 0 before it is compared with the ninth character.
  for (int i = 0; i < 9; ++i) soma += ValorDigito("SUFRAMA", ISUF, static_cast<std::size_t>(i)) * (9 - i);
  int digito = 11 - soma % 11;
  if (digito > 9) digito = 0;
  return ISUF[8] - '0' == digito;
}

bool ConferirInscricaoEstadual(std::string_view IE, std::string_view UF, bool IgnorarInicio) {
  std::string ie = Trim(IE);
  for (char& c : ie)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // After trimming and upper-casing, "ISENTO" and "EM ANDAMENTO" pass for any UF.
  if (ie == "ISENTO" || ie == "EM ANDAMENTO") return true;
  // For UF "EX", the registration passes only when it is empty or fourteen zeros.
  if (UF == "EX") return ie.empty() || ie == "00000000000000";
  // Without a single digit nothing is registered, though zero-padding would pass some checks.
  const std::string digitos = ExtrairDigitos(std::string_view(ie).substr(0, 30));
  if (digitos.empty()) return false;
  // Only the digits of the first 30 characters are checked, so dots and hyphens do not matter
  // here; for AP, NumeroIE also reads the whole trimmed text.
  std::string uf(UF);
  for (const EntradaIE& entrada : kEntradasIE) {
    // While uf is still "AP", the registration is read as a number to pick the A1 or A2 rows, and
    // numbers between the two thresholds keep "AP". NumeroIE throws ErroConversao when the trimmed
    // text holds any non-digit.
    if (uf == "AP") {
      const long long numero = NumeroIE(ie);
      if (numero <= 30170009)
        uf = "A1";
      else if (numero >= 30190230)
        uf = "A2";
    }
    // Rows are tried in table order and the first matching row that accepts returns true, so a
    // state with several rows, such as BA, GO, RO, SP or PE, passes if any of them accepts.
    if (entrada.uf == uf && EntradaAceita(entrada, digitos, IgnorarInicio)) return true;
  }
  return false;
}
