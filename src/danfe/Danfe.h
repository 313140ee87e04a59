#pragma once
// The DANFE, the printed form of an NF-e, drawn as a PDF in portrait A4 from
// a saved NF-e of any origin (see Nota.h). cairo draws it, pango lays out its
// text (wrapped or shrunk to stay inside each box), zint makes the barcode.

#include <filesystem>
#include <string>
#include <system_error>

#include "danfe/Nota.h"

namespace danfe {

// A file that cannot be read (`leitura`) or a PDF that cannot be saved.
class ErroDeArquivo : public std::system_error {
 public:
  ErroDeArquivo(bool leitura, std::error_code c, const std::string& caminho)
      : std::system_error(c, caminho), leitura_(leitura) {}
  bool leitura() const { return leitura_; }

 private:
  bool leitura_;
};

struct OpcoesDanfe {
  // The invoice is known to be cancelled (from the company's index of the
  // sync, say); a cancellation event beside the file is found by GravarDanfe.
  bool cancelada = false;
};

// The PDF's bytes.
std::string DesenharDanfe(const Nota& nota, const OpcoesDanfe& opcoes = {});

// "<key>-danfe.pdf".
std::string NomeDoDanfe(const Nota& nota);

// Reads the NF-e of `arquivoXml`, marks it cancelled when `opcoes` say so or
// a cancellation event lies beside it, and saves its DANFE whole (nothing
// partial) as `NomeDoDanfe` in `pasta`, or beside the file when `pasta` is
// empty. Returns the PDF's path. Throws ErroDanfe when the file is not an
// NF-e (nothing is written), ErroDeArquivo when it cannot be read or the PDF
// cannot be saved.
std::filesystem::path GravarDanfe(const std::filesystem::path& arquivoXml, const std::filesystem::path& pasta = {},
                                  const OpcoesDanfe& opcoes = {});

// Largest NF-e file taken: an NF-e of 990 items is a few MB.
inline constexpr std::uintmax_t kMaiorArquivo = 64u << 20;

}  // namespace danfe
