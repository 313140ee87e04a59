// salvexa-danfe: the DANFE (the printed form of an NF-e) of saved XML files, as PDF.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "danfe/Danfe.h"
#include "util/TextoSeguro.h"
#include "util/Win1252.h"

namespace fs = std::filesystem;

namespace {

// Turns NF-e XML files named on the command line, or the *.xml files of directories named there,
// into DANFE PDFs, one file at a time. main first parses the options into a list of names and an
// optional output directory. It then expands each directory into its sorted XML files, marked as
// found in a directory, and hands every entry to danfe::GravarDanfe. Each exception type that call
// throws is turned into a line on standard error and an exit code. The run's status is the highest
// code met, so a failure of one file does not stop the others.
constexpr std::string_view kAjuda = R"(Usage: salvexa-danfe [options] XML...

Draws the DANFE of each NF-e XML file given, as a PDF in portrait A4 named
"<access key>-danfe.pdf", beside the XML or in the directory given with -o.
Any saved NF-e is taken: the nfeProc the certificate route saves (layout 4.00,
the 2026 tax groups included), 3.10, and the 2.00 files rebuilt from the
portal's page. A directory stands for its *.xml files (any letter case),
sorted by name; there, XML files that are not NF-e (events, summaries) are
skipped without a word.

The DANFE is marked "SEM VALOR FISCAL" for the homologation environment,
"NF-e CANCELADA" when its cancellation lies beside the XML in a file whose
name holds the key, as salvexa-dfe --sincronizar saves it (the registered
event, its summary, or the NF-e's summary saying it is cancelled), as not the original for a file rebuilt from the portal (no signature),
and as such when the authorisation protocol is missing.

Standard output gets one line per PDF saved (its path), standard error one
line per file that failed, "salvexa-danfe: FILE: reason" (in Portuguese), in
the order the files were given. Nothing is written for a file that fails.

Options:
  -o, --output-dir DIR  save the PDF files in DIR (default: beside each XML)
  -h, --help            show this help and exit
      --version         show the version and exit

Exit status (with several files: the highest of them):
  0   every PDF was saved
  2   usage error: bad option, no file given
  3   a file or directory cannot be read (missing, unreadable, over 64 MiB)
  4   a file is not an NF-e (not XML, or no NF-e with a 44-character key)
  5   a PDF cannot be written
)";

// Exit codes from the help text. The status only rises through std::max, so with several files the
// worst one wins: one unreadable file (3) and one PDF that cannot be written (5) end the run with
// 5.
constexpr int kUso = 2, kLeitura = 3, kNaoENFe = 4, kGravacao = 5;

// Reports a usage error in English with the hint to --help, and returns the usage code so callers
// can return it directly.
int ErroDeUso(const std::string& mensagem) {
  std::cerr << "salvexa-danfe: " << mensagem << "\nTry 'salvexa-danfe --help'.\n";
  return kUso;
}

// One file to draw, kept in the order it will be processed.
struct Entrada {
  fs::path arquivo;
  bool daPasta = false;  // found in a directory given: a non-NF-e there is skipped
};

// Prints one failure line and flushes it, so failures keep their place relative to the saved
// paths. The reason arrives in Windows-1252 (the _cp literals, and library text passed through
// DeUtf8) and is turned back into UTF-8 here. Both the path and the reason go through
// EscaparControles before printing.
void Relatar(const fs::path& arquivo, std::string_view motivoCp) {
  std::cerr << "salvexa-danfe: " << EscaparControles(arquivo.string()) << ": "
            << EscaparControles(win1252::ParaUtf8(motivoCp)) << '\n'
            << std::flush;
}

// Picks a Portuguese reason by comparing the error code with a few std::errc conditions. Any other
// code falls back to the system's own message, converted to Windows-1252 to match the literals.
std::string Motivo(const danfe::ErroDeArquivo& e) {
  const std::error_code c = e.code();
  if (c == std::errc::no_such_file_or_directory) return std::string("arquivo não encontrado"_cp);
  if (c == std::errc::permission_denied) return std::string("sem permissão"_cp);
  if (c == std::errc::file_too_large) return std::string("arquivo grande demais para uma NF-e (mais de 64 MiB)"_cp);
  if (c == std::errc::is_a_directory) return std::string("é uma pasta"_cp);
  if (c == std::errc::no_space_on_device) return std::string("sem espaço no disco"_cp);
  return win1252::DeUtf8(c.message());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> nomes;
  std::optional<fs::path> pasta;
  bool soArquivos = false;
  // An argument is a file name when it comes after "--", is shorter than two characters or does
  // not start with '-'. So a lone "-" is taken as a file named "-".
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (soArquivos || a.size() < 2 || a[0] != '-') {
      nomes.emplace_back(a);
    } else if (a == "--") {
      soArquivos = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kAjuda;
      // Exits with 1 when the help text could not be written to standard output.
      return std::cout.flush() ? 0 : 1;
    } else if (a == "--version") {
      // SALVEXA_VERSAO must expand to a string literal, since it is joined to the adjacent
      // literals at compile time.
      std::cout << "salvexa-danfe " SALVEXA_VERSAO "\n";
      return std::cout.flush() ? 0 : 1;
    } else if (a == "-o" || a == "--output-dir") {
      // The value is the next argument, whatever it looks like, so "-o -x" takes "-x" as the
      // directory.
      if (i + 1 >= argc) return ErroDeUso("option " + std::string(a) + " needs a value");
      pasta = argv[++i];
    } else if (a.starts_with("--output-dir=")) {
      // 13 is the length of "--output-dir=". The rest may be empty, and the check after the loop
      // rejects that case.
      pasta = std::string(a.substr(13));
    } else {
      return ErroDeUso("unknown option " + EscaparControles(a));
    }
  }
  if (nomes.empty()) return ErroDeUso("missing the XML file");
  // An empty directory would otherwise turn into the empty path passed to GravarDanfe, which
  // stands for writing beside each XML.
  if (pasta && pasta->empty()) return ErroDeUso("empty output directory");

  int status = 0;
  std::vector<Entrada> entradas;
  for (const std::string& nome : nomes) {
    std::error_code ec;
    // Anything that is not a directory, including a missing path (is_directory then returns false
    // and sets ec), goes on as a file. Its failure to read is then reported by the processing
    // loop.
    if (!fs::is_directory(nome, ec)) {
      entradas.push_back({nome, false});
      continue;
    }
    std::vector<fs::path> daqui;
    // Listing stops at the first error. The files found before it are still drawn, and the
    // directory is also reported with the read code.
    for (fs::directory_iterator it(nome, ec), fim; !ec && it != fim; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      // Lower-cases the extension so that .XML and .Xml count too. The unsigned char parameter
      // keeps tolower defined for bytes above 127.
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      std::error_code ec2;
      // is_regular_file follows symlinks, so a link to a regular XML file counts too. An entry
      // whose check fails only sets ec2 and is skipped.
      if (ext == ".xml" && it->is_regular_file(ec2)) daqui.push_back(it->path());
    }
    if (ec) {
      Relatar(nome, std::string("a pasta não pode ser lida: "_cp) + win1252::DeUtf8(ec.message()));
      status = std::max(status, kLeitura);
    }
    // Sorted by path within each directory, while the directories themselves keep their
    // command-line order.
    std::sort(daqui.begin(), daqui.end());
    for (fs::path& p : daqui) entradas.push_back({std::move(p), true});
  }

  for (const Entrada& e : entradas) {
    try {
      // Without -o the empty path is passed, which stands for writing beside the XML.
      const fs::path pdf = danfe::GravarDanfe(e.arquivo, pasta.value_or(fs::path()));
      std::cout << pdf.string() << '\n' << std::flush;
      // The PDF is already on disk at this point. Only the report of its path failed, and this is
      // counted as a write failure.
      if (!std::cout) {
        Relatar(e.arquivo, "o caminho do PDF salvo não pôde ser escrito na saída"_cp);
        status = std::max(status, kGravacao);
      }
    } catch (const danfe::ErroDanfe& erro) {
      // In a directory, other documents of the sync (events, summaries) sit beside the NF-e.
      if (e.daPasta && erro.tipo() == danfe::ErroDanfe::Tipo::OutroDocumento) continue;
      // The reason is passed to Relatar as it stands, as Windows-1252 text.
      Relatar(e.arquivo, erro.what());
      status = std::max(status, kNaoENFe);
    } catch (const danfe::ErroDeArquivo& erro) {
      // leitura() tells a failure to read the XML apart from a failure to write the PDF. It
      // chooses both the message prefix and the exit code.
      const bool leitura = erro.leitura();
      Relatar(e.arquivo, (leitura ? std::string("o arquivo não pode ser lido: "_cp)
                                  : std::string("o PDF não pode ser gravado: "_cp)) +
                             Motivo(erro));
      status = std::max(status, leitura ? kLeitura : kGravacao);
    } catch (const std::exception& erro) {
      // Any other exception while drawing counts as a PDF that could not be written.
      Relatar(e.arquivo, std::string("o PDF não pôde ser desenhado: "_cp) + win1252::DeUtf8(erro.what()));
      status = std::max(status, kGravacao);
    }
  }
  return status;
}
