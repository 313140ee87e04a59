#pragma once
// Running the poppler and zbar tools on a DANFE, as a person's viewer would read it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace apoio_danfe {

namespace fs = std::filesystem;

inline const fs::path kAmostras = fs::path(SALVEXA_SOURCE_DIR) / "tests" / "danfe" / "dados";

struct Saida {
  std::string texto;
  int status = -1;
};

// Runs a shell command; its standard output and exit status.
inline Saida Rodar(const std::string& comando) {
  Saida s;
  FILE* p = popen(comando.c_str(), "r");
  if (!p) return s;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.texto.append(buf, n);
  const int w = pclose(p);
  s.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return s;
}

inline std::string Aspas(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

inline std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

inline void Gravar(const fs::path& p, const std::string& conteudo) {
  std::ofstream f(p, std::ios::binary);
  f << conteudo;
}

// The text of a PDF page (0: all pages) in content order, as pdftotext reads it.
inline std::string TextoDoPdf(const fs::path& pdf, int pagina = 0) {
  std::string faixa = pagina > 0 ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
  return Rodar("pdftotext -raw -enc UTF-8" + faixa + " " + Aspas(pdf) + " - 2>/dev/null").texto;
}

inline int Paginas(const fs::path& pdf) {
  const std::string info = Rodar("pdfinfo " + Aspas(pdf) + " 2>/dev/null").texto;
  const std::size_t i = info.find("Pages:");
  return i == std::string::npos ? -1 : std::stoi(info.substr(i + 6));
}

// What zbarimg reads on the first page rendered at 200 dpi ("CODE-128:..." lines).
inline std::string CodigosLidos(const fs::path& pdf) {
  const fs::path png = pdf.parent_path() / (pdf.stem().string() + "-codigo");
  Rodar("pdftoppm -png -r 200 -f 1 -l 1 -singlefile " + Aspas(pdf) + " " + Aspas(png));
  return Rodar("zbarimg --quiet " + Aspas(png.string() + ".png") + " 2>/dev/null").texto;
}

// Without any white space, so that a value wrapped over lines still matches.
inline std::string Compacto(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') r += c;
  return r;
}

inline std::size_t Ocorrencias(const std::string& texto, const std::string& procura) {
  std::size_t n = 0;
  for (std::size_t i = texto.find(procura); i != std::string::npos; i = texto.find(procura, i + 1)) ++n;
  return n;
}

// A temporary folder of its own for each test.
class PastaTemporaria : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("salvexa-danfe-" + std::string(info->test_suite_name()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

}  // namespace apoio_danfe
