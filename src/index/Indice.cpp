/*
 * Keeps an SQLite index of the document files in a directory and turns it into listings. Opening
 * checks the database against the files and rebuilds the documentos table from them when a check
 * fails, deleting the database and trying once more if even that fails. Registrar batches rows in
 * a transaction that stays open until Concluir. Notas folds the rows of each key into one note,
 * preferring an original's data to a summary's and deriving its situation from summaries and
 * events. TabelaDeNotas and CsvDeNotas format those notes for reading or for a spreadsheet.
 */
#include "index/Indice.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/Win1252.h"

namespace {

namespace fs = std::filesystem;
// Must equal the user_version that kEsquema sets; Integro treats any other value as a reason to
// rebuild, so both change together.
constexpr int kVersao = 1;

// Rows are keyed by file name, so registering a file again replaces its row. Abrir drops only
// documentos, so the acknowledgements in manifestacoes survive a rebuild.
constexpr const char* kEsquema =
    "CREATE TABLE IF NOT EXISTS documentos(arquivo TEXT PRIMARY KEY, nsu TEXT, tipo INTEGER, invalido INTEGER,"
    " chave TEXT, emitente TEXT, nome TEXT, dhEmi TEXT, valor TEXT, protocolo TEXT, dhRecbto TEXT,"
    " situacao INTEGER, tpEvento TEXT);"
    "CREATE INDEX IF NOT EXISTS documentos_chave ON documentos(chave);"
    "CREATE TABLE IF NOT EXISTS manifestacoes(chave TEXT PRIMARY KEY, tpEvento TEXT, quando INTEGER);"
    "PRAGMA user_version = 1;";

// A prepared statement for as long as it lives.
class Comando {
 public:
  Comando(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Comando() { sqlite3_finalize(st_); }
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;
  Comando& Texto(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be destroyed before the
    // step.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Comando& Inteiro(int i, long long v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // True for a row and false when the statement is done; any other result, including a lock still
  // held after the busy timeout, throws with SQLite's message.
  bool Passo() {
    const int r = sqlite3_step(st_);
    if (r == SQLITE_ROW) return true;
    if (r == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  // A NULL column reads as an empty string; the byte count keeps any embedded NUL.
  std::string Coluna(int i) const {
    const auto* t = sqlite3_column_text(st_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  long long ColunaInteira(int i) const { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

std::string LerArquivo(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The document files of the directory, by name.
std::vector<std::pair<std::string, NomeReconhecido>> ArquivosDeDocumentos(const fs::path& pasta) {
  std::vector<std::pair<std::string, NomeReconhecido>> arquivos;
  std::error_code ec;
  // An unreadable or missing directory ends the loop through `ec` and yields an empty list instead
  // of throwing.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (!nome.ends_with(".xml") || !it->is_regular_file(ec)) continue;
    if (const auto r = ReconhecerNome(nome)) arquivos.emplace_back(nome, *r);
  }
  // Sorting by name makes a rebuild register files in the same order every time.
  std::sort(arquivos.begin(), arquivos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return arquivos;
}

}  // namespace

Indice::Indice(fs::path pasta) : pasta_(std::move(pasta)), arquivo_(pasta_ / kArquivoIndice) { Abrir(); }

Indice::~Indice() {
  // A transaction left open by Registrar without Concluir is discarded here; the files themselves
  // stay.
  if (emTransacao_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

void Indice::Executar(const char* sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &erro) != SQLITE_OK) {
    const std::string mensagem = erro ? erro : "sqlite";
    sqlite3_free(erro);
    throw std::runtime_error(arquivo_.string() + ": " + mensagem);
  }
}

// Any failed check means rebuild: a damaged database, another schema version, or a row count
// differing from the recognised files (say 120 rows for 121 files). A file that is not a database
// throws, and that also reads as false.
bool Indice::Integro() {
  try {
    Comando verificar(db_, "PRAGMA quick_check");
    if (!verificar.Passo() || verificar.Coluna(0) != "ok") return false;
    Comando versao(db_, "PRAGMA user_version");
    if (!versao.Passo() || versao.ColunaInteira(0) != kVersao) return false;
    Comando contar(db_, "SELECT count(*) FROM documentos");
    return contar.Passo() && static_cast<std::size_t>(contar.ColunaInteira(0)) == ArquivosDeDocumentos(pasta_).size();
  } catch (const std::runtime_error&) {
    return false;
  }
}

void Indice::Abrir() {
  // The first pass uses the existing file. If rebuilding it throws, the files are deleted and the
  // second pass starts from an empty database; a second failure ends at the throw below.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    if (sqlite3_open_v2(arquivo_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      const std::string erro = db_ ? sqlite3_errmsg(db_) : "sqlite";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error(arquivo_.string() + ": " + erro);
    }
    // Waits up to 30 s for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 30000);
    // The files are the truth and rebuild it: no flush to disk at each commit.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (Integro()) return;
    try {
      // The index only holds what the files say: rebuilt whole from them.
      Executar("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      Executar("DROP TABLE IF EXISTS documentos; DROP INDEX IF EXISTS documentos_chave;");
      Executar(kEsquema);
      Reconstruir();
      return;
    } catch (const std::runtime_error&) {
      // Not a database at all: start from nothing.
      sqlite3_close(db_);
      db_ = nullptr;
      std::error_code ec;
      // Removes the database with its WAL, shared-memory and journal companions, ignoring errors
      // for those absent.
      for (const char* sufixo : {"", "-wal", "-shm", "-journal"}) fs::remove(arquivo_.string() + sufixo, ec);
    }
  }
  throw std::runtime_error(arquivo_.string() + ": the index cannot be rebuilt");
}

void Indice::Reconstruir() {
  Executar("BEGIN IMMEDIATE");
  emTransacao_ = true;
  Executar("DELETE FROM documentos");
  for (const auto& [nome, reconhecido] : ArquivosDeDocumentos(pasta_)) {
    const DescricaoDocumento d = DescreverDocumento(LerArquivo(pasta_ / nome));
    std::string nsu;
    // For an unrecognised type the NSU is the text from the fifth character up to the next '-':
    // "abcd123-x.xml" gives "123"; with no '-' it runs to the end of the name.
    if (reconhecido.tipo == TipoDocumento::Desconhecido) nsu = nome.substr(4, nome.find('-', 4) - 4);
    Registrar(d, nome, nsu, reconhecido.invalido);
  }
  Concluir();
  // Lets the caller learn that the index was rebuilt from the files during opening.
  reconstruido_ = true;
}

void Indice::Registrar(const DescricaoDocumento& d, const std::string& arquivo, const std::string& nsu, bool invalido) {
  // The first call opens one transaction so a whole batch shares a single commit.
  if (!emTransacao_) {
    Executar("BEGIN IMMEDIATE");
    emTransacao_ = true;
  }
  Comando c(db_,
            "INSERT OR REPLACE INTO documentos(arquivo, nsu, tipo, invalido, chave, emitente, nome, dhEmi, valor,"
            " protocolo, dhRecbto, situacao, tpEvento) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  c.Texto(1, arquivo)
      .Texto(2, nsu)
      .Inteiro(3, static_cast<int>(d.tipo))
      .Inteiro(4, invalido)
      .Texto(5, d.chave)
      .Texto(6, d.emitente)
      .Texto(7, d.nomeEmitente)
      .Texto(8, d.dhEmi)
      .Texto(9, d.valor)
      .Texto(10, d.protocolo)
      .Texto(11, d.dhRecbto)
      .Inteiro(12, d.situacao)
      .Texto(13, d.tpEvento)
      .Passo();
}

void Indice::Concluir() {
  if (!emTransacao_) return;
  Executar("COMMIT");
  emTransacao_ = false;
}

void Indice::RegistrarManifestacoes(const std::map<std::string, std::chrono::system_clock::time_point>& enviadas) {
  // Needs no transaction open: after Registrar without Concluir, this BEGIN fails and Executar
  // throws.
  Executar("BEGIN IMMEDIATE");
  emTransacao_ = true;
  for (const auto& [chave, quando] : enviadas)
    Comando(db_, "INSERT OR REPLACE INTO manifestacoes(chave, tpEvento, quando) VALUES(?1, '210210', ?2)")
        .Texto(1, chave)
        .Inteiro(2, std::chrono::duration_cast<std::chrono::seconds>(quando.time_since_epoch()).count())
        .Passo();
  Concluir();
}

std::vector<NotaIndexada> Indice::Notas(FiltroNotas filtro) const {
  std::map<std::string, NotaIndexada> notas;
  std::map<std::string, int> fonte;  // the kind the note's data came from: an original outranks a summary
  std::map<std::string, bool> canceladas, denegadas;
  Comando c(db_,
            "SELECT tipo, invalido, chave, emitente, nome, dhEmi, valor, protocolo, dhRecbto, situacao, tpEvento"
            " FROM documentos WHERE chave <> '' ORDER BY arquivo");
  while (c.Passo()) {
    const auto tipo = static_cast<TipoDocumento>(c.ColunaInteira(0));
    const bool invalido = c.ColunaInteira(1) != 0;
    const std::string chave = c.Coluna(2);
    NotaIndexada& n = notas[chave];
    n.chave = chave;
    const int situacao = static_cast<int>(c.ColunaInteira(9));
    if (tipo == TipoDocumento::Original || tipo == TipoDocumento::Resumo) {
      // An original that passed its check weighs 3, one that failed weighs 2, a summary weighs 1,
      // and an unseen key 0. Rows come in file order, so on a tie the first keeps its data: a
      // summary followed by a valid original ends with the original's fields.
      const int peso = tipo == TipoDocumento::Original ? (invalido ? 2 : 3) : 1;
      if (peso > fonte[chave]) {
        fonte[chave] = peso;
        n.emitente = c.Coluna(3);
        n.nomeEmitente = c.Coluna(4);
        n.dhEmi = c.Coluna(5);
        n.valor = c.Coluna(6);
        n.protocolo = c.Coluna(7);
        n.dhRecbto = c.Coluna(8);
      }
      if (tipo == TipoDocumento::Original) (invalido ? n.originalInvalido : n.original) = true;
      // A summary can mark a note cancelled (3) or denied (2); an original marks it denied through
      // these situacao values.
      if (tipo == TipoDocumento::Resumo && situacao == 3) canceladas[chave] = true;
      if ((tipo == TipoDocumento::Resumo && situacao == 2) ||
          (tipo == TipoDocumento::Original && (situacao == 110 || (situacao >= 301 && situacao <= 303))))
        denegadas[chave] = true;
    } else {
      // Every other type counts as an event of the key: its tpEvento is listed and may cancel the
      // note.
      const std::string tp = c.Coluna(10);
      n.eventos.push_back(tp);
      if (EventoDeCancelamento(tp)) canceladas[chave] = true;
    }
  }
  Comando m(db_, "SELECT chave, tpEvento FROM manifestacoes");
  while (m.Passo()) {
    const auto it = notas.find(m.Coluna(0));
    // Acknowledgements for keys with no document row are dropped.
    if (it != notas.end()) it->second.manifestacao = m.Coluna(1);
  }
  std::vector<NotaIndexada> lista;
  for (auto& [chave, n] : notas) {
    // Cancellation outranks denial, which outranks having the original; a note with neither is
    // summary-only.
    n.situacao = canceladas[chave]  ? SituacaoNota::Cancelada
                 : denegadas[chave] ? SituacaoNota::Denegada
                 : n.original       ? SituacaoNota::Original
                                    : SituacaoNota::SomenteResumo;
    // Keeps only summary-only notes, so a cancelled or denied key without its original is left out
    // too.
    if (filtro == FiltroNotas::SemOriginal && (n.original || n.situacao != SituacaoNota::SomenteResumo)) continue;
    if (filtro == FiltroNotas::Canceladas && n.situacao != SituacaoNota::Cancelada) continue;
    lista.push_back(std::move(n));
  }
  // Dates compare as text and keys are unique, so equal dates fall back to key order; an empty
  // date sorts first.
  std::stable_sort(lista.begin(), lista.end(), [](const NotaIndexada& a, const NotaIndexada& b) {
    return std::tie(a.dhEmi, a.chave) < std::tie(b.dhEmi, b.chave);
  });
  return lista;
}

const char* NomeSituacao(SituacaoNota s) {
  switch (s) {
    case SituacaoNota::SomenteResumo:
      return "só resumo";
    case SituacaoNota::Original:
      return "original";
    case SituacaoNota::Cancelada:
      return "cancelada";
    case SituacaoNota::Denegada:
      return "denegada";
  }
  return "?";
}

namespace {

// "2026-11-03T10:15:00-03:00" -> "03/11/2026"; as it is when not so.
std::string Data(const std::string& dh) {
  // Needs dashes at positions 4 and 7; anything shorter or different is returned unchanged.
  if (dh.size() < 10 || dh[4] != '-' || dh[7] != '-') return dh;
  return dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4);
}

// "3290.2" -> "3.290,20" (milhar) or "3290,20" (planilha).
std::string Valor(const std::string& v, bool milhar) {
  const std::size_t ponto = v.find('.');
  std::string inteiro = v.substr(0, ponto), centavos = ponto == std::string::npos ? "00" : v.substr(ponto + 1);
  // An empty or non-digit integer part, as in "-5.00" or ".5", is returned unchanged.
  if (inteiro.empty() || inteiro.find_first_not_of("0123456789") != std::string::npos) return v;
  // Pads to at least two decimals without cutting more: "3290.2" gives "20", "1.234" keeps "234".
  centavos = (centavos + "00").substr(0, std::max<std::size_t>(2, centavos.size()));
  if (milhar)
    for (int i = static_cast<int>(inteiro.size()) - 3; i > 0; i -= 3) inteiro.insert(static_cast<std::size_t>(i), ".");
  return inteiro + "," + centavos;
}

// Columns counted in characters of UTF-8 text.
std::size_t Largura(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte, so "Emissão" has width 7.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string Cortar(const std::string& s, std::size_t n) {
  if (Largura(s) <= n) return s;
  std::string r;
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Keeps n-1 characters and appends the one-character ellipsis, so a 35-character name cut to
    // 30 shows 29 plus "…".
    if ((s[i] & 0xC0) != 0x80 && ++w > n - 1) break;
    r += s[i];
  }
  return r + "…";
}
// Pads to width n; longer text is not cut here, which is why names pass through Cortar first.
std::string Esq(const std::string& s, std::size_t n) { return s + std::string(n - std::min(n, Largura(s)), ' '); }
std::string Dir(const std::string& s, std::size_t n) { return std::string(n - std::min(n, Largura(s)), ' ') + s; }

// "04252011000110" -> "04.252.011/0001-10"; a CPF or anything else as it is.
std::string Cnpj(const std::string& s) {
  // Any 14-character value is grouped, so an alphanumeric CNPJ is formatted as well.
  if (s.size() != 14) return s;
  return s.substr(0, 2) + "." + s.substr(2, 3) + "." + s.substr(5, 3) + "/" + s.substr(8, 4) + "-" + s.substr(12);
}

std::string Campo(const std::string& s) {
  // Quotes a field only when it holds the separator, a quote or a line break, doubling each inner
  // quote.
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string r = "\"";
  for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

// One line of text from a document: control characters become blanks.
std::string Limpo(std::string s) {
  // Works byte by byte; the unsigned cast leaves UTF-8 bytes above 0x7f untouched.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

}  // namespace

std::string TabelaDeNotas(const std::vector<NotaIndexada>& notas) {
  // The header widths match those used for each row below, keeping the columns aligned.
  std::string t = Esq("Emissão", 10) + "  " + Esq("Emitente", 18) + "  " + Esq("Nome", 30) + "  " + Dir("Valor", 14) +
                  "  " + Esq("Situação", 10) + "  " + Esq("Ciência", 7) + "  Chave\n";
  std::size_t originais = 0, resumos = 0, canceladas = 0, denegadas = 0;
  for (const NotaIndexada& n : notas) {
    t += Esq(Data(Limpo(n.dhEmi)), 10) + "  " + Esq(Cnpj(Limpo(n.emitente)), 18) + "  " +
         Esq(Cortar(Limpo(n.nomeEmitente), 30), 30) + "  " + Dir(Valor(Limpo(n.valor), true), 14) + "  " +
         Esq(NomeSituacao(n.situacao), 10) + "  " + Esq(n.manifestacao.empty() ? "-" : "sim", 7) + "  " + n.chave +
         (n.originalInvalido && !n.original ? " (original recebido não confere)" : "") + "\n";
    switch (n.situacao) {
      case SituacaoNota::Original:
        ++originais;
        break;
      case SituacaoNota::SomenteResumo:
        ++resumos;
        break;
      case SituacaoNota::Cancelada:
        ++canceladas;
        break;
      case SituacaoNota::Denegada:
        ++denegadas;
        break;
    }
  }
  t += std::to_string(notas.size()) + (notas.size() == 1 ? " nota: " : " notas: ") + std::to_string(originais) +
       " com o original, " + std::to_string(resumos) + " só com o resumo, " + std::to_string(canceladas) +
       (canceladas == 1 ? " cancelada, " : " canceladas, ") + std::to_string(denegadas) +
       (denegadas == 1 ? " denegada.\n" : " denegadas.\n");
  return t;
}

std::string CsvDeNotas(const std::vector<NotaIndexada>& notas) {
  // Key and situation are written unquoted; values have a decimal comma without thousands dots,
  // and lines end in CRLF.
  std::string t = "chave;emitente;nome;emissao;valor;protocolo;situacao;original;ciencia\r\n";
  for (const NotaIndexada& n : notas)
    t += n.chave + ";" + Campo(n.emitente) + ";" + Campo(n.nomeEmitente) + ";" + Campo(Data(n.dhEmi)) + ";" +
         Campo(Valor(n.valor, false)) + ";" + Campo(n.protocolo) + ";" + NomeSituacao(n.situacao) + ";" +
         (n.original ? "sim" : "nao") + ";" + (n.manifestacao.empty() ? "nao" : "sim") + "\r\n";
  return t;
}
