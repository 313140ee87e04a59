#pragma once
// The index of what the company received: an SQLite database in the output
// directory, one row per saved document, read as one line per NF-e (its
// issuer, date, value, protocol and situation). The files are the truth: an
// index that is missing, damaged or does not match the files is rebuilt from
// them when opened.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dfe/DocumentoRecebido.h"

struct sqlite3;

inline constexpr const char* kArquivoIndice = "salvexa-indice.sqlite";

enum class SituacaoNota {
  SomenteResumo,  // only the summary: the original is still missing
  Original,       // the original saved
  Cancelada,      // a cancellation event came (or the summary says so)
  Denegada,       // the use was denied
};

struct NotaIndexada {
  std::string chave, emitente, nomeEmitente, dhEmi, valor, protocolo, dhRecbto;  // UTF-8 as in the documents
  SituacaoNota situacao = SituacaoNota::SomenteResumo;
  bool original = false;             // <key>-nfe.xml is saved
  bool originalInvalido = false;     // an original that failed its check is kept
  std::string manifestacao;          // "210210" when the acknowledgement was sent; empty when none
  std::vector<std::string> eventos;  // tpEvento of each event received
};

enum class FiltroNotas { Todas, SemOriginal, Canceladas };

class Indice {
 public:
  // Opens or creates the index of `pasta`, rebuilding it when needed.
  // Throws std::runtime_error naming the file when SQLite cannot serve.
  explicit Indice(std::filesystem::path pasta);
  ~Indice();
  Indice(const Indice&) = delete;
  Indice& operator=(const Indice&) = delete;

  // One saved document (its file name in the directory); kept in an open
  // transaction until Concluir.
  void Registrar(const DescricaoDocumento& d, const std::string& arquivo, const std::string& nsu, bool invalido);
  void Concluir();
  // The acknowledgements sent, by key (from the usage guard's memory).
  void RegistrarManifestacoes(const std::map<std::string, std::chrono::system_clock::time_point>& enviadas);

  // Every NF-e, by date of issue then key.
  std::vector<NotaIndexada> Notas(FiltroNotas filtro = FiltroNotas::Todas) const;

  // Empties it and reads every document file of the directory again.
  void Reconstruir();
  bool reconstruido() const { return reconstruido_; }
  const std::filesystem::path& arquivo() const { return arquivo_; }

 private:
  void Abrir();
  bool Integro();
  void Executar(const char* sql);
  std::filesystem::path pasta_, arquivo_;
  sqlite3* db_ = nullptr;
  bool emTransacao_ = false, reconstruido_ = false;
};

const char* NomeSituacao(SituacaoNota s);  // Portuguese, UTF-8

// The listing as a person reads it (UTF-8, aligned columns, a closing count)
// and as a spreadsheet reads it (CSV with ';', decimal comma, UTF-8).
std::string TabelaDeNotas(const std::vector<NotaIndexada>& notas);
std::string CsvDeNotas(const std::vector<NotaIndexada>& notas);
