/*
 * Turns a parsed Nota into a multi-sheet A4 PDF with cairo and pango, returned as bytes or written
 * to disk. Pintor owns one pango layout and draws boxes and text that shrinks, wraps or ends in an
 * ellipsis to stay inside its box. Desenho is built per document: its constructor picks the
 * product columns, trims the duplicata rows so the first sheet keeps at least 3 cm for items, and
 * gathers the additional information. Desenhar then calls Paginar, which measures every item,
 * splits the items across sheets and moves overflowing additional information onto continuation
 * sheets, before drawing each sheet. DesenharDanfe collects cairo's output in a string, and
 * GravarDanfe reads the XML, renders it and writes the PDF.
 */
#include "danfe/Danfe.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <tuple>

#include "danfe/CodigoDeBarras.h"
#include "danfe/Formatos.h"
#include "util/ArquivoDuravel.h"
#include "util/AvisoReconstruido.h"
#include "util/Win1252.h"

namespace danfe {

namespace {

// Points; the page is portrait A4 with margins inside the layout's 0,2-0,8 cm.
constexpr double kCm = 72.0 / 2.54;
// A4 in points: 21 cm × 72/2.54 ≈ 595.3 pt wide and 29.7 cm ≈ 841.9 pt tall.
constexpr double kPaginaL = 21.0 * kCm, kPaginaA = 29.7 * kCm;
constexpr double kMargem = 0.5 * kCm;
// kX is the drawing area's left edge and kL its width: 595.3 − 2 × 14.17 ≈ 566.9 pt.
constexpr double kX = kMargem, kL = kPaginaL - 2 * kMargem;
constexpr double kTopo = kMargem, kFundo = kPaginaA - kMargem;
// A field row is about 24.1 pt tall; Campo gives its label the top 6.5 pt and its value the rest.
constexpr double kLinha = 0.85 * kCm;   // a row of fields
constexpr double kTitulo = 0.42 * kCm;  // a block's title
// DejaVu is in Debian's fonts-dejavu-core, so the PDF looks the same on every machine.
constexpr const char* kFonte = "DejaVu Sans";

// Labels are written here in Windows-1252 like every literal of the project; pango wants UTF-8.
std::string U(std::string_view cp) { return win1252::ParaUtf8(cp); }

// Horizontal placement inside a box; when text wraps, it is also passed to pango as the layout's
// alignment.
enum class Alinha { Esquerda, Centro, Direita };

// Every Estilo in this file is written as a positional brace list, so reordering these members
// silently changes the meaning of every call.
struct Estilo {
  double tamanho = 10;
  bool negrito = false;
  Alinha alinha = Alinha::Esquerda;
  bool quebra = false;  // wrap onto several lines (else one line, shrunk to fit)
  // Texto never shrinks below this size; what still does not fit wraps or ends in an ellipsis
  // instead.
  double minimo = 4.5;  // smallest size it may shrink to
  bool centroV = true;  // centred vertically in its box, else from its top
};

// Draws text and boxes; one pango layout reused for every piece of text.
class Pintor {
 public:
  // The cairo context is borrowed; the layout and font description are created here and owned,
  // then reused and reset for every measurement and drawing.
  explicit Pintor(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr)), fonte_(pango_font_description_new()) {
    pango_font_description_set_family(fonte_, kFonte);
    // A PDF is scaled by whoever views it: glyphs keep their exact outlines and places, unhinted.
    cairo_font_options_t* opcoes = cairo_font_options_create();
    cairo_font_options_set_hint_style(opcoes, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opcoes, CAIRO_HINT_METRICS_OFF);
    PangoContext* contexto = pango_layout_get_context(layout_);
    pango_cairo_context_set_font_options(contexto, opcoes);
    pango_context_set_round_glyph_positions(contexto, FALSE);
    // The layout caches font metrics from its context, so it must be told that the context's
    // options changed before it measures anything.
    pango_layout_context_changed(layout_);
    cairo_font_options_destroy(opcoes);
    // Default stroke width for every box and rule; Itens narrows it for item separators and
    // restores this value afterwards.
    cairo_set_line_width(cr_, 0.5);
  }
  // Frees only what the constructor created; the cairo context belongs to the caller.
  ~Pintor() {
    pango_font_description_free(fonte_);
    g_object_unref(layout_);
  }
  // A copy would free the same layout and font description twice, so copying is forbidden.
  Pintor(const Pintor&) = delete;
  Pintor& operator=(const Pintor&) = delete;

  // Strokes the outline only, with the current source colour and line width; nothing is filled.
  void Caixa(double x, double y, double w, double h) {
    cairo_rectangle(cr_, x, y, w, h);
    cairo_stroke(cr_);
  }

  // Changes the source for all later drawing until reset, so callers set black again after grey
  // watermarks and rules.
  void Cinza(double nivel) { cairo_set_source_rgb(cr_, nivel, nivel, nivel); }

  // How many bytes of `texto`, wrapped in `w` at this size, fit in height `h`
  // (whole lines; at least one line, so that a caller splitting text advances).
  std::size_t Cabe(std::string_view texto, double w, double h, double tamanho) {
    // Preparar leaves the layout as one unwrapped regular-weight line, so this count assumes
    // regular weight.
    Preparar(texto, tamanho, false);
    pango_layout_set_width(layout_, Pango(w));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    std::size_t cabe = texto.size();
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    bool primeira = true;
    do {
      PangoRectangle r;
      pango_layout_iter_get_line_extents(it, nullptr, &r);
      // The first line is always accepted; the first later line whose bottom passes h ends the
      // count. Example: 9 pt lines with h = 20 keep lines one and two (bottoms 9 and 18) and stop
      // at line three (bottom 27).
      if (!primeira && static_cast<double>(r.y + r.height) / PANGO_SCALE > h) {
        // The index is a byte offset into the UTF-8 text at the start of that line, so a cut there
        // never splits a character.
        cabe = static_cast<std::size_t>(pango_layout_iter_get_index(it));
        break;
      }
      primeira = false;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return cabe;
  }

  // Height of `texto` wrapped in `w` at this size.
  double Altura(std::string_view texto, double w, double tamanho, bool negrito = false) {
    // The width is applied after Preparar, which clears any width left by earlier calls.
    Preparar(texto, tamanho, negrito);
    pango_layout_set_width(layout_, Pango(w));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    return Extensao().second;
  }

  // Text inside the box (x, y, w, h), never beyond it: a single line shrinks
  // down to its minimum, then wraps; wrapped text shrinks until it fits, and
  // what still does not fit at the minimum ends in an ellipsis.
  void Texto(double x, double y, double w, double h, std::string_view texto, const Estilo& e) {
    // Empty text or a box without area draws nothing.
    if (texto.empty() || w <= 0 || h <= 0) return;
    double t = e.tamanho;
    Preparar(texto, t, e.negrito);
    auto [lw, lh] = Extensao();
    bool quebra = e.quebra;
    // A one-line text scales by the tighter of the width and height ratios, floored at minimo.
    // Example: 10 pt text 200 pt wide in a 100 pt box becomes 5 pt if the height allows and minimo
    // is lower.
    if (!quebra && (lw > w || lh > h)) {
      t = std::max(e.minimo, t * std::min(w / lw, h / lh));
      Tamanho(t, e.negrito);
      std::tie(lw, lh) = Extensao();
      // Only width decides whether to wrap after shrinking; a line that is narrow enough stays on
      // one line.
      quebra = lw > w;
    }
    if (quebra) {
      pango_layout_set_width(layout_, Pango(w));
      pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
      std::tie(lw, lh) = Extensao();
      // Wrapped text steps down half a point at a time, for example 7, 6.5, 6, until it fits or
      // reaches minimo.
      while (lh > h && t > e.minimo) {
        t = std::max(e.minimo, t - 0.5);
        Tamanho(t, e.negrito);
        std::tie(lw, lh) = Extensao();
      }
      if (lh > h) {
        // With a positive height limit, pango drops the lines that do not fit and ends the last
        // kept line with an ellipsis.
        pango_layout_set_height(layout_, Pango(h));
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        std::tie(lw, lh) = Extensao();
      }
      pango_layout_set_alignment(layout_, e.alinha == Alinha::Centro    ? PANGO_ALIGN_CENTER
                                          : e.alinha == Alinha::Direita ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
      // Pango already aligns each wrapped line inside width w, so treating the text as w wide
      // makes dx zero and avoids shifting it twice.
      lw = w;
    }
    double dx = 0;
    if (e.alinha == Alinha::Centro) dx = (w - lw) / 2;
    if (e.alinha == Alinha::Direita) dx = w - lw;
    // The max keeps text that is taller than its box starting at the box's top instead of above
    // it.
    const double dy = e.centroV ? std::max(0.0, (h - lh) / 2) : 0;
    cairo_move_to(cr_, x + dx, y + dy);
    pango_cairo_show_layout(cr_, layout_);
  }

  // A framed field: its label small at the top, its value below.
  void Campo(double x, double y, double w, double h, std::string_view rotuloCp, std::string_view valor, Estilo e = {}) {
    Caixa(x, y, w, h);
    Texto(x + 1.5, y + 1, w - 3, 6.5, U(rotuloCp), {5.5, false, Alinha::Esquerda, false, 4, false});
    Texto(x + 2, y + 7.5, w - 4, h - 8.5, valor, e);
  }

  // A block's title, bold capitals above its boxes.
  void Titulo(double x, double y, std::string_view textoCp) {
    Texto(x + 1, y + 1, kL, kTitulo - 1, U(textoCp), {6, true, Alinha::Esquerda, false, 5, true});
  }

 private:
  // Converts points to pango units, truncating any fraction of a unit.
  static int Pango(double v) { return static_cast<int>(v * PANGO_SCALE); }

  void Tamanho(double t, bool negrito) {
    // The size is absolute in cairo user units, which are points on this surface.
    pango_font_description_set_absolute_size(fonte_, t * PANGO_SCALE);
    pango_font_description_set_weight(fonte_, negrito ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The shared description is set on the layout again after each change so that the layout uses
    // the new size and weight.
    pango_layout_set_font_description(layout_, fonte_);
  }

  // Clears width, height, ellipsis and alignment left by an earlier call, so every measurement
  // starts from one unwrapped, left-aligned line.
  void Preparar(std::string_view texto, double t, bool negrito) {
    pango_layout_set_width(layout_, -1);
    pango_layout_set_height(layout_, -1);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
    Tamanho(t, negrito);
    pango_layout_set_text(layout_, texto.data(), static_cast<int>(texto.size()));
  }

  std::pair<double, double> Extensao() {
    PangoRectangle r;
    // Uses the logical extents, which include line spacing, and converts pango units back to
    // points.
    pango_layout_get_extents(layout_, nullptr, &r);
    return {static_cast<double>(r.width) / PANGO_SCALE, static_cast<double>(r.height) / PANGO_SCALE};
  }

  cairo_t* cr_;
  PangoLayout* layout_;
  PangoFontDescription* fonte_;
};

// Money values get two decimal places through Decimal.
std::string Dinheiro(const std::string& v) { return Decimal(v, 2); }

// One column of the products' table.
struct Coluna {
  std::string_view rotuloCp;
  // Only the description's width is derived; MontarColunas replaces its 0 with the width the other
  // columns leave.
  double largura;  // cm; the description takes what the others leave
  Alinha alinha;
  // Builds the cell text for an item; Paginar calls it to measure and Itens calls it to draw, so
  // both see the same string.
  std::string (*valor)(const Item&);
};

constexpr double kFonteItem = 6;
constexpr double kFonteMinimaItem = 4.5;  // a value shrinks no further: it wraps
// Added above and below each item's text, so every row is 3 pt taller than its text.
constexpr double kFolgaItem = 1.5;        // above and below an item's text

// Lays out and draws one Nota. It keeps a reference to the Nota, which must outlive it, and its
// layout state is valid only after the constructor and Paginar have run.
class Desenho {
 public:
  Desenho(const Nota& n, const OpcoesDanfe& o, cairo_t* cr) : n_(n), cr_(cr), p_(cr) {
    // A note is shown as cancelled when the option asks for it or when its protocol status is
    // either of the two codes checked here.
    cancelada_ = o.cancelada || n.cStatProtocolo == "101" || n.cStatProtocolo == "151";
    MontarColunas();
    // The first sheet keeps room for a few items: many duplicatas go on in the additional information.
    while (linhasDuplicatas_ > 1 && FimItens1() - InicioItens1() < 3 * kCm) --linhasDuplicatas_;
    MontarInformacoes();
  }

  void Desenhar() {
    // Paginar sets the sheet count printed in every header, so it must run before the first
    // Cabecalho.
    Paginar();
    for (std::size_t pagina = 0; pagina < paginas_.size(); ++pagina) {
      const bool primeira = pagina == 0;
      // Sheets at or after paginasDeItens_ hold only overflowing additional information, with
      // index pagina − paginasDeItens_ into continuacoes_.
      if (pagina >= paginasDeItens_) {
        Continuacao(static_cast<int>(pagina) + 1, continuacoes_[pagina - paginasDeItens_]);
        continue;
      }
      double y = kTopo;
      const double fim = Rodape();
      // The watermark is drawn first, in grey over the item area, so all later black content lies
      // on top of it.
      MarcaDagua(primeira ? inicioItens1_ : CabecalhoAltura() + kTopo + kTitulo, primeira ? fimItens1_ : fim);
      cairo_set_source_rgb(cr_, 0, 0, 0);
      if (primeira) y = Canhoto(y);
      y = Cabecalho(y, static_cast<int>(pagina) + 1);
      if (primeira) {
        y = Destinatario(y);
        y = LocalDiferente(y, n_.retirada, "INFORMAÇÕES DO LOCAL DE RETIRADA"_cp);
        y = LocalDiferente(y, n_.entrega, "INFORMAÇÕES DO LOCAL DE ENTREGA"_cp);
        y = Fatura(y);
        y = Imposto(y);
        y = Transporte(y);
      }
      p_.Titulo(kX, y, "DADOS DOS PRODUTOS / SERVIÇOS"_cp);
      y += kTitulo;
      // On the first sheet items stop at fimItens1_, which leaves exactly the room DadosAdicionais
      // needs down to the footer.
      const double fimItens = primeira ? fimItens1_ : fim;
      Itens(y, fimItens, paginas_[pagina]);
      if (primeira) DadosAdicionais(fimItens);
      // Draws only for unsigned notes, in the space Rodape keeps below fim.
      AvisoReconstruido(fim);
      cairo_show_page(cr_);
    }
  }

  // Additional information that its box on the first sheet could not hold, on further sheets.
  void Continuacao(int pagina, const std::string& texto) {
    // The text area below matches DividirInformacoes' hPagina and width kL − 4, so each slice it
    // cut fills one sheet.
    const double fim = Rodape();
    const double y0 = kTopo + CabecalhoAltura();
    MarcaDagua(y0 + kTitulo, fim);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    const double y = Cabecalho(kTopo, pagina);
    p_.Titulo(kX, y, "DADOS ADICIONAIS (CONTINUAÇÃO)"_cp);
    p_.Caixa(kX, y + kTitulo, kL, fim - y - kTitulo);
    p_.Texto(kX + 1.5, y + kTitulo + 1, kL - 3, 6.5, U("INFORMAÇÕES COMPLEMENTARES"_cp),
             {5.5, false, Alinha::Esquerda, false, 4, false});
    // Size and minimum are both 6 pt, so the slice only wraps and never shrinks, matching the size
    // it was measured at.
    p_.Texto(kX + 2, y + kTitulo + 8, kL - 4, fim - y - kTitulo - 9, texto,
             {kFonteInformacoes, false, Alinha::Esquerda, true, kFonteInformacoes, false});
    AvisoReconstruido(fim);
    cairo_show_page(cr_);
  }

 private:
  // Page plan -----------------------------------------------------------------

  double Rodape() const { return n_.assinada ? kFundo : kFundo - 0.9 * kCm; }
  // Must equal what Cabecalho advances: the 3.92 cm block, the operation row and the registrations
  // row.
  double CabecalhoAltura() const { return 3.92 * kCm + 2 * kLinha; }

  // Page 1: everything above the products is fixed by the document, so its height is known before drawing.
  double InicioItens1() const {
    // The 2.1 cm is the stub's height, the value Canhoto returns; every addition below mirrors one
    // drawing method and must change with it.
    double y = kTopo + 2.1 * kCm + CabecalhoAltura();
    y += kTitulo + 3 * kLinha;  // destinatário
    for (const Local* l : {&n_.retirada, &n_.entrega})
      if (l->presente) y += kTitulo + 2 * kLinha;
    y += AlturaFatura();
    y += kTitulo + 2 * kLinha;  // imposto
    y += kTitulo + 3 * kLinha;  // transporte
    return y + kTitulo;         // products' title
  }
  // Below the items come the additional data title and its 3.07 cm box, plus a title and a row
  // when the note has ISSQN.
  double FimItens1() const { return Rodape() - kTitulo - 3.07 * kCm - (n_.temIssqn ? kTitulo + kLinha : 0); }

  void Paginar() {
    inicioItens1_ = InicioItens1();
    // The end is never above the table header's bottom, even when the blocks above leave no room
    // for items.
    fimItens1_ = std::max(FimItens1(), inicioItens1_ + alturaCabecalhoItens_);
    const double inicioOutras = kTopo + CabecalhoAltura() + kTitulo;

    alturas_.clear();
    alturas_.reserve(n_.itens.size());
    // Three points less than the column, the same inset Itens uses when it draws the code.
    const double largCodigo = colunas_[0].largura * kCm - 3;
    for (const Item& it : n_.itens) {
      // An item is at least one 6 pt line, 7.5 pt, before padding.
      double h = std::max(kFonteItem * 1.25, p_.Altura(Descricao(it), largDescricao_ - 3, kFonteItem));
      // A code as long as 60 characters wraps in its column too.
      if (it.cProd.size() > 8) h = std::max(h, p_.Altura(it.cProd, largCodigo, kFonteItem));
      // A number too long for its column even shrunk takes a second line rather than lose digits.
      for (std::size_t c = 2; c < colunas_.size(); ++c) {
        const double w = colunas_[c].largura * kCm - 3;
        const std::string valor = colunas_[c].valor(it);
        // A cheap estimate of about 2.88 pt per character at the minimum size decides whether to
        // measure. Example: a 1.2 cm column is 31.0 pt usable; 11 characters estimate 31.7 pt, so
        // the value is measured wrapped.
        if (static_cast<double>(valor.size()) * kFonteMinimaItem * 0.64 > w)
          h = std::max(h, p_.Altura(valor, w, kFonteMinimaItem));
      }
      alturas_.push_back(h + 2 * kFolgaItem);
    }
    // The first sheet starts with an empty item range.
    paginas_.assign(1, {0, 0});
    // Free height on the first sheet below the table header.
    double livre = fimItens1_ - inicioItens1_ - alturaCabecalhoItens_;
    for (std::size_t i = 0; i < n_.itens.size(); ++i) {
      const double maximo =
          (paginas_.size() == 1 ? fimItens1_ - inicioItens1_ : Rodape() - inicioOutras) - alturaCabecalhoItens_;
      // An item taller than a whole page (an enormous description) is drawn shrunk into the page.
      const double h = std::min(alturas_[i], Rodape() - inicioOutras - alturaCabecalhoItens_);
      alturas_[i] = h;
      // Breaks when the item does not fit and either the sheet already has items or the item
      // exceeds even an empty sheet of this kind. Example: a first-sheet area of 5 cm and an 8 cm
      // first item leave sheet one with the range {0, 0}; on later sheets an empty sheet never
      // breaks, since heights are clamped to fit it.
      if (h > livre && (paginas_.back().second > paginas_.back().first || h > maximo)) {
        paginas_.push_back({i, i});
        livre = Rodape() - inicioOutras - alturaCabecalhoItens_;
      }
      paginas_.back().second = i + 1;
      livre -= h;
    }
    // Sheets with items come first; continuation sheets are appended after them.
    paginasDeItens_ = paginas_.size();
    DividirInformacoes();
    // The added entries are empty ranges; Desenhar never uses them for items, but their count
    // makes the FOLHA n/m total include continuation sheets.
    paginas_.resize(paginasDeItens_ + continuacoes_.size());
  }

  // The additional information shrinks down to the least size the layout allows in
  // its box (6 pt); what still does not fit goes on as many further sheets as it needs.
  static constexpr double kFonteInformacoes = 6;
  // The size of the complementary information box drawn by DadosAdicionais; its text area is 4 pt
  // narrower and 9 pt shorter.
  static constexpr double kAlturaInformacoes = 3.07 * kCm, kLarguraInformacoes = 12.95 * kCm;

  // Cuts informacoes_ so that, with a notice naming the next sheet, it fits the first sheet's box
  // at 6 pt, and splits the rest into page-sized slices in continuacoes_.
  void DividirInformacoes() {
    continuacoes_.clear();
    const double w = kLarguraInformacoes - 4, h = kAlturaInformacoes - 9;
    // The first-sheet text is drawn at 7 pt but may shrink to 6 pt, so fitting at 6 pt means no
    // continuation is needed.
    if (p_.Altura(informacoes_, w, kFonteInformacoes) <= h) return;
    // The first continuation sheet's 1-based number is paginasDeItens_ + 1.
    const std::string aviso = U(" (CONTINUA NA FOLHA "_cp) + std::to_string(paginasDeItens_ + 1) + ")";
    // Measuring the text with the notice appended makes the notice's own length count against the
    // space.
    const std::size_t cabe = p_.Cabe(informacoes_ + aviso, w, h, kFonteInformacoes);
    // The notice's bytes are taken back off the cut. Example: 500 bytes fit and the notice has 25,
    // so the text keeps 475 bytes and the notice follows them.
    std::size_t corte = std::min(cabe > aviso.size() ? cabe - aviso.size() : 0, informacoes_.size());
    while (corte > 0 && (static_cast<unsigned char>(informacoes_[corte]) & 0xC0) == 0x80) --corte;  // not mid-character
    std::string resto = informacoes_.substr(corte);
    informacoes_.resize(informacoes_.size() - resto.size());
    informacoes_ += aviso;
    // The same text height Continuacao gives its box below the header and title.
    const double hPagina = Rodape() - (kTopo + CabecalhoAltura() + kTitulo) - 9;
    while (!resto.empty()) {
      // At least one byte per slice, so the loop always advances; Cabe's cuts fall on line starts.
      const std::size_t n = std::max<std::size_t>(1, p_.Cabe(resto, kL - 4, hPagina, kFonteInformacoes));
      continuacoes_.push_back(resto.substr(0, n));
      resto.erase(0, n);
    }
  }

  // Watermarks --------------------------------------------------------------

  void MarcaDagua(double y0, double y1) {
    // One line per condition found, so one to five lines may appear.
    std::vector<std::string> linhas;
    if (n_.tpAmb == "2") {
      linhas.push_back("SEM VALOR FISCAL");
      linhas.push_back(U("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO"_cp));
    }
    if (cancelada_) linhas.push_back("NF-e CANCELADA");
    if (!n_.temProtocolo) linhas.push_back(U("NF-e SEM PROTOCOLO DE AUTORIZAÇÃO"_cp));
    if (!n_.assinada) linhas.push_back(U("SEM ASSINATURA: NÃO É O XML ORIGINAL"_cp));
    if (linhas.empty()) return;
    // Each line gets up to 1.6 cm and the block is centred in the area. Example: two lines in a 20
    // cm area are 3.2 cm tall and start 8.4 cm down.
    const double altura = std::min(y1 - y0, 1.6 * kCm * static_cast<double>(linhas.size()));
    const double topo = y0 + std::max(0.0, (y1 - y0 - altura) / 2);
    const double h = altura / static_cast<double>(linhas.size());
    p_.Cinza(0.86);
    for (std::size_t i = 0; i < linhas.size(); ++i)
      p_.Texto(kX, topo + static_cast<double>(i) * h, kL, h, linhas[i], {30, true, Alinha::Centro, false, 8});
  }

  void AvisoReconstruido(double fim) {
    // Only unsigned notes get the notice, in the space Rodape reserves below fim.
    if (n_.assinada) return;
    const std::string texto =
        U("NF-e SEM A ASSINATURA DIGITAL DO EMITENTE, COMO AS RECONSTRUÍDAS DA CONSULTA AO PORTAL: NÃO É O XML ORIGINAL. "_cp) +
        U(kAvisoReconstruido);
    p_.Caixa(kX, fim + 0.1 * kCm, kL, 0.8 * kCm);
    p_.Texto(kX + 3, fim + 0.1 * kCm + 1, kL - 6, 0.8 * kCm - 2, texto, {7, true, Alinha::Centro, true, 5});
  }

  // Blocks ----------------------------------------------------------------------

  double Canhoto(double y) {
    const double wNF = 4.2 * kCm, w = kL - wNF;
    p_.Caixa(kX, y, w, kLinha);
    const std::string texto = U("RECEBEMOS DE "_cp) + n_.emitNome +
                              U(" OS PRODUTOS E/OU SERVIÇOS CONSTANTES DA NOTA FISCAL ELETRÔNICA INDICADA AO LADO. "
                                "EMISSÃO: "_cp) +
                              Data(n_.emissao) + " VALOR TOTAL: R$ " + Dinheiro(n_.vNF) + U(" DESTINATÁRIO: "_cp) +
                              n_.destNome;
    p_.Texto(kX + 2, y + 1, w - 4, kLinha - 2, texto, {6, false, Alinha::Esquerda, true, 4.5});
    p_.Campo(kX, y + kLinha, 3.8 * kCm, kLinha, "DATA DE RECEBIMENTO"_cp, "");
    p_.Campo(kX + 3.8 * kCm, y + kLinha, w - 3.8 * kCm, kLinha, "IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR"_cp, "");
    p_.Caixa(kX + w, y, wNF, 2 * kLinha);
    p_.Texto(kX + w, y + 2, wNF, 13, "NF-e", {11, true, Alinha::Centro});
    p_.Texto(kX + w, y + 16, wNF, 13, U("Nº "_cp) + NumeroNF(n_.nNF), {10, true, Alinha::Centro});
    p_.Texto(kX + w, y + 31, wNF, 13, U("SÉRIE "_cp) + Serie(n_.serie), {10, true, Alinha::Centro});
    // The perforation between the stub and the invoice.
    const double corte = y + 2 * kLinha + 0.2 * kCm;
    const double tracos[] = {3, 2};
    // Three points on and two off; the dash is cleared right after the stroke so later boxes stay
    // solid.
    cairo_set_dash(cr_, tracos, 2, 0);
    cairo_move_to(cr_, kX, corte);
    cairo_line_to(cr_, kX + kL, corte);
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0);
    return y + 2.1 * kCm;
  }

  // Draws the issuer, DANFE and barcode columns, then the operation and registration rows; it
  // returns y plus CabecalhoAltura().
  double Cabecalho(double y, int pagina) {
    const double hBloco = 3.92 * kCm, wEmit = 8.0 * kCm, wDanfe = 3.4 * kCm, wDir = kL - wEmit - wDanfe;
    const double xDanfe = kX + wEmit, xDir = xDanfe + wDanfe;

    // The issuer.
    p_.Caixa(kX, y, wEmit, hBloco);
    p_.Texto(kX + 2, y + 1, wEmit - 4, 7, U("IDENTIFICAÇÃO DO EMITENTE"_cp),
             {5.5, false, Alinha::Esquerda, false, 4, false});
    p_.Texto(kX + 4, y + 9, wEmit - 8, 40, n_.emitNome, {12, true, Alinha::Centro, true, 7});
    const Endereco& e = n_.emitEnd;
    // Absent address parts are skipped, and newlines give the wrapped text its own lines.
    std::string endereco = e.xLgr;
    if (!e.nro.empty()) endereco += ", " + e.nro;
    if (!e.xCpl.empty()) endereco += " - " + e.xCpl;
    if (!e.xBairro.empty()) endereco += "\n" + e.xBairro;
    if (!e.CEP.empty()) endereco += " - CEP " + Cep(e.CEP);
    endereco += "\n" + e.xMun + (e.UF.empty() ? "" : " - " + e.UF);
    if (!e.fone.empty()) endereco += "\nFone: " + Fone(e.fone);
    p_.Texto(kX + 4, y + 50, wEmit - 8, hBloco - 52, endereco, {8, true, Alinha::Centro, true, 5});

    // The DANFE box.
    p_.Caixa(xDanfe, y, wDanfe, hBloco);
    p_.Texto(xDanfe, y + 3, wDanfe, 16, "DANFE", {14, true, Alinha::Centro});
    p_.Texto(xDanfe + 3, y + 19, wDanfe - 6, 22, U("DOCUMENTO AUXILIAR DA NOTA FISCAL ELETRÔNICA"_cp),
             {7, false, Alinha::Centro, true, 5});
    p_.Texto(xDanfe + 6, y + 44, 1.8 * kCm, 9, "0 - ENTRADA", {7, false, Alinha::Esquerda});
    p_.Texto(xDanfe + 6, y + 54, 1.8 * kCm, 9, U("1 - SAÍDA"_cp), {7, false, Alinha::Esquerda});
    const double xTipo = xDanfe + wDanfe - 0.85 * kCm;
    p_.Caixa(xTipo, y + 44, 0.55 * kCm, 0.65 * kCm);
    // tpNF is printed as it is in the small box beside the entry and exit labels.
    p_.Texto(xTipo, y + 44, 0.55 * kCm, 0.65 * kCm, n_.tpNF, {12, true, Alinha::Centro});
    p_.Texto(xDanfe + 3, y + 66, wDanfe - 6, 13, U("Nº "_cp) + NumeroNF(n_.nNF), {10, true, Alinha::Centro});
    p_.Texto(xDanfe + 3, y + 80, wDanfe - 6, 13, U("SÉRIE "_cp) + Serie(n_.serie), {10, true, Alinha::Centro});
    // The total comes from paginas_, which includes continuation sheets.
    p_.Texto(xDanfe + 3, y + 94, wDanfe - 6, 13,
             "FOLHA " + std::to_string(pagina) + "/" + std::to_string(paginas_.size()), {10, true, Alinha::Centro});

    // Barcode, key and where to check it.
    const double hBarras = 1.48 * kCm;
    p_.Caixa(xDir, y, wDir, hBarras);
    // The barcode is inset 0.2 cm at the sides and 0.24 cm from the top, and is 1 cm tall.
    CodigoDeBarras(xDir + 0.2 * kCm, y + 0.24 * kCm, wDir - 0.4 * kCm, 1.0 * kCm);
    p_.Campo(xDir, y + hBarras, wDir, kLinha, "CHAVE DE ACESSO"_cp, ChaveEmGrupos(n_.chave),
             {9, true, Alinha::Centro, false, 5});
    const double yConsulta = y + hBarras + kLinha;
    p_.Caixa(xDir, yConsulta, wDir, hBloco - hBarras - kLinha);
    std::string consulta =
        U("Consulta de autenticidade no portal nacional da NF-e\n"
          "www.nfe.fazenda.gov.br/portal ou no site da Sefaz Autorizadora"_cp);
    // A contingency line is added when tpEmis is set and differs from "1".
    if (!n_.tpEmis.empty() && n_.tpEmis != "1")
      consulta += U("\nEmitida em contingência (tipo de emissão "_cp) + n_.tpEmis + ")";
    p_.Texto(xDir + 3, yConsulta + 2, wDir - 6, hBloco - hBarras - kLinha - 4, consulta,
             {8, false, Alinha::Centro, true, 5});

    // Natureza da operação and the protocol.
    y += hBloco;
    p_.Campo(kX, y, wEmit + wDanfe, kLinha, "NATUREZA DA OPERAÇÃO"_cp, n_.natOp);
    std::string protocolo = U("NF-e sem protocolo de autorização"_cp);
    if (n_.temProtocolo) {
      protocolo = n_.nProt;
      if (!n_.dhRecbto.empty()) protocolo += " - " + Data(n_.dhRecbto) + " " + Hora(n_.dhRecbto);
    }
    // The value is bold only when there is a protocol, through the second Estilo member.
    p_.Campo(xDir, y, wDir, kLinha, "PROTOCOLO DE AUTORIZAÇÃO DE USO"_cp, protocolo, {10, n_.temProtocolo});

    // The issuer's registrations.
    y += kLinha;
    const double terco = kL / 3;
    p_.Campo(kX, y, terco, kLinha, "INSCRIÇÃO ESTADUAL"_cp, n_.emitIE);
    p_.Campo(kX + terco, y, terco, kLinha, "INSC. ESTADUAL DO SUBST. TRIB."_cp, n_.emitIEST);
    // A document of 11 characters is labelled CPF; any other length is labelled CNPJ.
    p_.Campo(kX + 2 * terco, y, kL - 2 * terco, kLinha, n_.emitDoc.size() == 11 ? "CPF"_cp : "CNPJ"_cp,
             CnpjCpf(n_.emitDoc));
    return y + kLinha;
  }

  // Scales zint's symbol to the box: each module is the box width divided by the symbol's modules
  // plus 20. Example: 200 modules in 283.5 pt gives a 1.29 pt module, and 12.9 pt (10 modules) of
  // white on each side.
  void CodigoDeBarras(double x, double y, double w, double h) {
    const Simbolo s = Code128(n_.chave);
    // When the key cannot be encoded, the framed box stays empty.
    if (s.barras.empty()) return;
    // Ten modules of quiet zone on each side; the module as wide as the box allows.
    const double modulo = w / (s.modulos + 20);
    const double x0 = x + (w - modulo * s.modulos) / 2;
    // Every bar is added to one path and filled once.
    for (const Barra& b : s.barras) cairo_rectangle(cr_, x0 + b.inicio * modulo, y, b.largura * modulo, h);
    cairo_fill(cr_);
  }

  // Three rows whose last field, wData wide, holds the dates and the hour; each row's first width
  // is whatever the fixed fields leave of kL.
  double Destinatario(double y) {
    p_.Titulo(kX, y, "DESTINATÁRIO / REMETENTE"_cp);
    y += kTitulo;
    const Endereco& e = n_.destEnd;
    const double wData = 2.9 * kCm;
    double w1 = kL - 4.9 * kCm - wData;
    p_.Campo(kX, y, w1, kLinha, "NOME / RAZÃO SOCIAL"_cp, n_.destNome);
    p_.Campo(kX + w1, y, 4.9 * kCm, kLinha, "CNPJ / CPF"_cp, CnpjCpf(n_.destDoc), {10, true});
    p_.Campo(kX + kL - wData, y, wData, kLinha, "DATA DA EMISSÃO"_cp, Data(n_.emissao), {10, false, Alinha::Centro});
    y += kLinha;
    std::string endereco = e.xLgr;
    if (!e.nro.empty()) endereco += ", " + e.nro;
    if (!e.xCpl.empty()) endereco += " - " + e.xCpl;
    w1 = kL - 4.4 * kCm - 2.5 * kCm - wData;
    p_.Campo(kX, y, w1, kLinha, "ENDEREÇO"_cp, endereco);
    p_.Campo(kX + w1, y, 4.4 * kCm, kLinha, "BAIRRO / DISTRITO"_cp, e.xBairro);
    p_.Campo(kX + w1 + 4.4 * kCm, y, 2.5 * kCm, kLinha, "CEP"_cp, Cep(e.CEP), {10, false, Alinha::Centro});
    p_.Campo(kX + kL - wData, y, wData, kLinha, "DATA DA SAÍDA/ENTRADA"_cp, Data(n_.saida), {10, true, Alinha::Centro});
    y += kLinha;
    w1 = kL - 3.6 * kCm - 1.0 * kCm - 4.5 * kCm - wData;
    p_.Campo(kX, y, w1, kLinha, "MUNICÍPIO"_cp, e.xMun);
    p_.Campo(kX + w1, y, 3.6 * kCm, kLinha, "FONE / FAX"_cp, Fone(e.fone));
    p_.Campo(kX + w1 + 3.6 * kCm, y, 1.0 * kCm, kLinha, "UF"_cp, e.UF, {10, false, Alinha::Centro});
    p_.Campo(kX + w1 + 4.6 * kCm, y, 4.5 * kCm, kLinha, "INSCRIÇÃO ESTADUAL"_cp, n_.destIE);
    // An explicit hour wins over the one taken from the saida date and time.
    const std::string hora = n_.horaSaida.empty() ? Hora(n_.saida) : n_.horaSaida;
    p_.Campo(kX + kL - wData, y, wData, kLinha, "HORA DA SAÍDA/ENTRADA"_cp, hora, {10, true, Alinha::Centro});
    return y + kLinha;
  }

  double LocalDiferente(double y, const Local& l, std::string_view tituloCp) {
    // Draws nothing and keeps y when the place is absent, matching InicioItens1's count.
    if (!l.presente) return y;
    p_.Titulo(kX, y, tituloCp);
    y += kTitulo;
    const Endereco& e = l.endereco;
    const double wDoc = 4.9 * kCm, wIE = 4.5 * kCm;
    p_.Campo(kX, y, kL - wDoc - wIE, kLinha, "NOME / RAZÃO SOCIAL"_cp, l.nome);
    p_.Campo(kX + kL - wDoc - wIE, y, wDoc, kLinha, "CNPJ / CPF"_cp, CnpjCpf(l.doc));
    p_.Campo(kX + kL - wIE, y, wIE, kLinha, "INSCRIÇÃO ESTADUAL"_cp, l.IE);
    y += kLinha;
    std::string endereco = e.xLgr;
    if (!e.nro.empty()) endereco += ", " + e.nro;
    if (!e.xCpl.empty()) endereco += " - " + e.xCpl;
    const double wB = 3.6 * kCm, wCep = 2.2 * kCm, wMun = 3.8 * kCm, wUF = 0.9 * kCm, wFone = 3.0 * kCm;
    double x = kX;
    const double wEnd = kL - wB - wCep - wMun - wUF - wFone;
    // Six fields laid left to right, each advancing x by its width; the address takes the width
    // the others leave.
    for (const auto& [w, rotulo, valor] :
         {std::tuple{wEnd, "ENDEREÇO"_cp, endereco}, std::tuple{wB, "BAIRRO / DISTRITO"_cp, e.xBairro},
          std::tuple{wCep, "CEP"_cp, Cep(e.CEP)}, std::tuple{wMun, "MUNICÍPIO"_cp, e.xMun},
          std::tuple{wUF, "UF"_cp, e.UF}, std::tuple{wFone, "FONE / FAX"_cp, Fone(e.fone)}}) {
      p_.Campo(x, y, w, kLinha, rotulo, valor);
      x += w;
    }
    return y + kLinha;
  }

  // Duplicatas drawn in the block; beyond them they go to the additional information.
  static constexpr std::size_t kDuplicatasPorLinha = 6;
  static constexpr double kAlturaDuplicata = 0.75 * kCm, kAlturaFatura = 0.5 * kCm;

  std::size_t DuplicatasNoBloco() const {
    // Example: 30 duplicatas and 4 rows put 24 in the block and 6 in the additional information.
    return std::min(n_.duplicatas.size(), kDuplicatasPorLinha * linhasDuplicatas_);
  }
  bool TemFatura() const { return !n_.nFat.empty() || !n_.vOrig.empty() || !n_.vLiq.empty(); }

  double AlturaFatura() const {
    if (!n_.temCobranca) return 0;
    // Rounded up: seven duplicatas take two rows.
    const std::size_t linhas = (DuplicatasNoBloco() + kDuplicatasPorLinha - 1) / kDuplicatasPorLinha;
    // Must equal what Fatura advances, since InicioItens1 uses it to place the items.
    return kTitulo + (TemFatura() ? kAlturaFatura : 0) + static_cast<double>(linhas) * kAlturaDuplicata;
  }

  double Fatura(double y) {
    if (!n_.temCobranca) return y;
    p_.Titulo(kX, y, "FATURA / DUPLICATAS"_cp);
    y += kTitulo;
    if (TemFatura()) {
      p_.Caixa(kX, y, kL, kAlturaFatura);
      std::string fatura;
      // Skips empty values and joins parts with four spaces.
      const auto parte = [&fatura](std::string_view rotuloCp, const std::string& valor) {
        if (valor.empty()) return;
        if (!fatura.empty()) fatura += "    ";
        fatura += U(rotuloCp) + valor;
      };
      parte("FATURA: "_cp, n_.nFat);
      parte("VALOR ORIGINAL: R$ "_cp, Dinheiro(n_.vOrig));
      parte("DESCONTO: R$ "_cp, Dinheiro(n_.vDescFat));
      parte("VALOR LÍQUIDO: R$ "_cp, Dinheiro(n_.vLiq));
      p_.Texto(kX + 3, y, kL - 6, kAlturaFatura, fatura, {8, false});
      y += kAlturaFatura;
    }
    const double w = kL / kDuplicatasPorLinha;
    // Position i goes to column i mod 6 and row i div 6.
    for (std::size_t i = 0; i < DuplicatasNoBloco(); ++i) {
      const Duplicata& d = n_.duplicatas[i];
      const double x = kX + static_cast<double>(i % kDuplicatasPorLinha) * w;
      const double yc = y + static_cast<double>(i / kDuplicatasPorLinha) * kAlturaDuplicata;
      p_.Caixa(x, yc, w, kAlturaDuplicata);
      const Estilo e{7, false, Alinha::Esquerda, false, 4.5};
      p_.Texto(x + 2, yc + 1, w - 4, 6.5, U("Nº "_cp) + d.nDup, e);
      p_.Texto(x + 2, yc + 8, w - 4, 6.5, "Venc. " + Data(d.dVenc), e);
      p_.Texto(x + 2, yc + 15, w - 4, 6.5, "Valor R$ " + Dinheiro(d.vDup), e);
    }
    const std::size_t linhas = (DuplicatasNoBloco() + kDuplicatasPorLinha - 1) / kDuplicatasPorLinha;
    // Advances by the same whole rows as AlturaFatura.
    return y + static_cast<double>(linhas) * kAlturaDuplicata;
  }

  double Imposto(double y) {
    p_.Titulo(kX, y, "CÁLCULO DO IMPOSTO"_cp);
    y += kTitulo;
    // Holds a reference to a member of n_, which outlives this call.
    struct Valor {
      std::string_view rotulo;
      const std::string& valor;
      bool negrito = false;
    };
    std::vector<Valor> linha1 = {{"BASE DE CÁLCULO DO ICMS"_cp, n_.vBC},
                                 {"VALOR DO ICMS"_cp, n_.vICMS},
                                 {"BASE DE CÁLCULO DO ICMS ST"_cp, n_.vBCST},
                                 {"VALOR DO ICMS SUBSTITUIÇÃO"_cp, n_.vST}};
    // The first row has five or six fields depending on this optional value; each row is split
    // into equal widths.
    if (!n_.vTotTrib.empty()) linha1.push_back({"VALOR APROX. DOS TRIBUTOS"_cp, n_.vTotTrib});
    linha1.push_back({"VALOR TOTAL DOS PRODUTOS"_cp, n_.vProd});
    std::vector<Valor> linha2 = {{"VALOR DO FRETE"_cp, n_.vFrete},   {"VALOR DO SEGURO"_cp, n_.vSeg},
                                 {"DESCONTO"_cp, n_.vDesc},          {"OUTRAS DESPESAS ACESSÓRIAS"_cp, n_.vOutro},
                                 {"VALOR TOTAL DO IPI"_cp, n_.vIPI}, {"VALOR TOTAL DA NOTA"_cp, n_.vNF, true}};
    for (const auto* linha : {&linha1, &linha2}) {
      const double w = kL / static_cast<double>(linha->size());
      for (std::size_t i = 0; i < linha->size(); ++i) {
        const Valor& v = (*linha)[i];
        p_.Campo(kX + static_cast<double>(i) * w, y, w, kLinha, v.rotulo, Dinheiro(v.valor),
                 {10, v.negrito, Alinha::Direita});
      }
      y += kLinha;
    }
    return y;
  }

  // Three rows of fields laid left to right by campo, which advances x; x is reset for each row.
  double Transporte(double y) {
    p_.Titulo(kX, y, "TRANSPORTADOR / VOLUMES TRANSPORTADOS"_cp);
    y += kTitulo;
    const double wDoc = 4.0 * kCm, wUF = 0.9 * kCm;
    double x = kX;
    const auto campo = [&](double w, std::string_view rotulo, const std::string& valor, Estilo e = {}) {
      p_.Campo(x, y, w, kLinha, rotulo, valor, e);
      x += w;
    };
    const double wNome = kL - 3.8 * kCm - 2.0 * kCm - 2.2 * kCm - wUF - wDoc;
    campo(wNome, "NOME / RAZÃO SOCIAL"_cp, n_.transpNome);
    campo(3.8 * kCm, "FRETE POR CONTA"_cp, ModalidadeFrete(n_.modFrete, n_.versao), {8, false, Alinha::Esquerda, true});
    campo(2.0 * kCm, "CÓDIGO ANTT"_cp, n_.rntc);
    campo(2.2 * kCm, "PLACA DO VEÍCULO"_cp, n_.placa);
    campo(wUF, "UF"_cp, n_.placaUF, {10, false, Alinha::Centro});
    campo(wDoc, "CNPJ / CPF"_cp, CnpjCpf(n_.transpDoc));
    y += kLinha;
    x = kX;
    const double wEnd = kL - 6.0 * kCm - wUF - wDoc;
    campo(wEnd, "ENDEREÇO"_cp, n_.transpEnder);
    campo(6.0 * kCm, "MUNICÍPIO"_cp, n_.transpMun);
    campo(wUF, "UF"_cp, n_.transpUF, {10, false, Alinha::Centro});
    campo(wDoc, "INSCRIÇÃO ESTADUAL"_cp, n_.transpIE);
    y += kLinha;
    x = kX;
    const Estilo numero{10, false, Alinha::Direita};
    campo(2.6 * kCm, "QUANTIDADE"_cp, n_.qVol, numero);
    campo(3.4 * kCm, "ESPÉCIE"_cp, n_.esp);
    campo(3.4 * kCm, "MARCA"_cp, n_.marca);
    campo(4.0 * kCm, "NUMERAÇÃO"_cp, n_.nVol);
    campo(3.3 * kCm, "PESO BRUTO"_cp, Decimal(n_.pesoB, 3), numero);
    // The widths before it add up to 16.7 cm, so the net weight takes the rest of kL.
    campo(kL - 16.7 * kCm, "PESO LÍQUIDO"_cp, Decimal(n_.pesoL, 3), numero);
    return y + kLinha;
  }

  // Products ----------------------------------------------------------------

  static std::string Descricao(const Item& it) {
    // Used both to measure and to draw, so the measured height and the drawn text agree.
    return it.infAdProd.empty() ? it.xProd : it.xProd + "\n" + it.infAdProd;
  }

  void MontarColunas() {
    // True when any item has a value with a character other than '0' or '.': "0.00" counts as
    // absent, "1.50" as present.
    const auto algum = [&](std::string Item::*campo) {
      return std::any_of(n_.itens.begin(), n_.itens.end(), [&](const Item& it) {
        const std::string& v = it.*campo;
        return !v.empty() && v.find_first_not_of("0.") != std::string::npos;
      });
    };
    const bool sn = n_.crt == "1" || n_.crt == "4";
    // Order matters: Paginar skips columns 0 and 1 when it measures numbers, and Itens treats
    // entry 0 as the code.
    colunas_ = {{"CÓDIGO"_cp, 1.3, Alinha::Esquerda, [](const Item& i) { return i.cProd; }},
                {"DESCRIÇÃO DOS PRODUTOS / SERVIÇOS"_cp, 0, Alinha::Esquerda, nullptr},
                {"NCM/SH"_cp, 1.2, Alinha::Centro, [](const Item& i) { return i.NCM; }},
                {sn ? "O/CSOSN"_cp : "O/CST"_cp, 0.75, Alinha::Centro, [](const Item& i) { return i.cst; }},
                {"CFOP"_cp, 0.7, Alinha::Centro, [](const Item& i) { return i.CFOP; }},
                {"UN"_cp, 0.65, Alinha::Centro, [](const Item& i) { return i.uCom; }},
                {"QUANT."_cp, 1.2, Alinha::Direita, [](const Item& i) { return Decimal(i.qCom, 4); }},
                {"VALOR UNIT."_cp, 1.3, Alinha::Direita, [](const Item& i) { return Decimal(i.vUnCom, 4); }}};
    if (algum(&Item::vDesc))
      colunas_.push_back({"DESCONTO"_cp, 1.1, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vDesc); }});
    colunas_.push_back({"VALOR TOTAL"_cp, 1.3, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vProd); }});
    colunas_.push_back({"B.CÁLC. ICMS"_cp, 1.25, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vBC); }});
    if (algum(&Item::vBCST) || algum(&Item::vICMSST)) {
      colunas_.push_back(
          {"B.CÁLC. ICMS ST"_cp, 1.25, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vBCST); }});
      colunas_.push_back({"VALOR ICMS ST"_cp, 1.1, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vICMSST); }});
    }
    colunas_.push_back({"VALOR ICMS"_cp, 1.1, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vICMS); }});
    const bool ipi = algum(&Item::vIPI) || algum(&Item::pIPI);
    if (ipi) colunas_.push_back({"VALOR IPI"_cp, 1.0, Alinha::Direita, [](const Item& i) { return Dinheiro(i.vIPI); }});
    colunas_.push_back({"ALÍQ. ICMS"_cp, 0.8, Alinha::Direita, [](const Item& i) { return Dinheiro(i.pICMS); }});
    if (ipi) colunas_.push_back({"ALÍQ. IPI"_cp, 0.8, Alinha::Direita, [](const Item& i) { return Dinheiro(i.pIPI); }});
    double outras = 0;
    for (const Coluna& c : colunas_) outras += c.largura * kCm;
    largDescricao_ = kL - outras;
    // The description takes the width left after all other columns, so the table always spans kL.
    colunas_[1].largura = largDescricao_ / kCm;
    alturaCabecalhoItens_ = 0.55 * kCm;
  }

  // Draws the frame and column dividers down to fim, then the header row, then the items in faixa
  // at the heights Paginar stored.
  void Itens(double y, double fim, std::pair<std::size_t, std::size_t> faixa) {
    // The frame and the columns' dividers run down to the end of the area.
    p_.Caixa(kX, y, kL, fim - y);
    double x = kX;
    for (std::size_t c = 0; c < colunas_.size(); ++c) {
      const double w = colunas_[c].largura * kCm;
      p_.Texto(x + 1, y + 1, w - 2, alturaCabecalhoItens_ - 2, U(colunas_[c].rotuloCp),
               {5, false, Alinha::Centro, true, 4});
      if (c > 0) {
        cairo_move_to(cr_, x, y);
        cairo_line_to(cr_, x, fim);
      }
      x += w;
    }
    cairo_move_to(cr_, kX, y + alturaCabecalhoItens_);
    cairo_line_to(cr_, kX + kL, y + alturaCabecalhoItens_);
    cairo_stroke(cr_);
    y += alturaCabecalhoItens_;
    for (std::size_t i = faixa.first; i < faixa.second; ++i) {
      const Item& it = n_.itens[i];
      const double h = alturas_[i];
      x = kX;
      for (const Coluna& c : colunas_) {
        const double w = c.largura * kCm;
        if (&c == &colunas_[0]) {
          // The code wraps and may shrink to 3.5 pt within the height Paginar reserved.
          p_.Texto(x + 1.5, y + kFolgaItem, w - 3, h - 2 * kFolgaItem, it.cProd,
                   {kFonteItem, false, Alinha::Esquerda, true, 3.5, false});
        } else if (c.valor) {
          // Numbers shrink to 4.5 pt on one line and wrap only if still too wide, the case Paginar
          // gave an extra line.
          p_.Texto(x + 1.5, y + kFolgaItem, w - 3, h - 2 * kFolgaItem, c.valor(it),
                   {kFonteItem, false, c.alinha, false, kFonteMinimaItem, false});
        } else {
          p_.Texto(x + 1.5, y + kFolgaItem, w - 3, h - 2 * kFolgaItem, Descricao(it),
                   {kFonteItem, false, Alinha::Esquerda, true, 3.5, false});
        }
        x += w;
      }
      y += h;
      // A light rule shows which lines belong to one item.
      if (i + 1 < faixa.second) {
        // A thin grey rule between items; the width and the black source are restored for later
        // strokes and text.
        p_.Cinza(0.6);
        cairo_set_line_width(cr_, 0.25);
        cairo_move_to(cr_, kX, y);
        cairo_line_to(cr_, kX + kL, y);
        cairo_stroke(cr_);
        cairo_set_line_width(cr_, 0.5);
        p_.Cinza(0);
      }
    }
  }

  // ISSQN and additional data ------------------------------------------------

  void MontarInformacoes() {
    // Joins the parts with newlines and skips empty ones; it must run after linhasDuplicatas_ is
    // final so the leftover duplicatas are listed.
    std::string& t = informacoes_;
    const auto juntar = [&t](const std::string& parte) {
      if (parte.empty()) return;
      if (!t.empty()) t += "\n";
      t += parte;
    };
    if (n_.tpAmb == "2") juntar(U("SEM VALOR FISCAL: NF-e emitida em ambiente de homologação."_cp));
    if (!n_.tpEmis.empty() && n_.tpEmis != "1" && (!n_.dhCont.empty() || !n_.xJust.empty()))
      juntar(U("Contingência desde "_cp) + Data(n_.dhCont) + " " + Hora(n_.dhCont) + ": " + n_.xJust);
    juntar(n_.infAdFisco);
    juntar(n_.infCpl);
    if (!n_.vIBS.empty() || !n_.vCBS.empty() || !n_.vIS.empty()) {
      std::string r = U("Tributos da reforma (IBS/CBS/IS): "_cp);
      // An absent IBS or CBS is shown as zero once any of the three is present.
      r += "IBS R$ " + Dinheiro(n_.vIBS.empty() ? "0" : n_.vIBS);
      r += "; CBS R$ " + Dinheiro(n_.vCBS.empty() ? "0" : n_.vCBS);
      if (!n_.vIS.empty()) r += "; IS R$ " + Dinheiro(n_.vIS);
      if (!n_.vNFTot.empty()) r += "; valor total da NF com esses tributos R$ " + Dinheiro(n_.vNFTot);
      juntar(r + ".");
    }
    // Lists the duplicatas the block could not hold, from the first one left out to the last.
    if (n_.duplicatas.size() > DuplicatasNoBloco()) {
      std::string r = "Demais duplicatas:";
      for (std::size_t i = DuplicatasNoBloco(); i < n_.duplicatas.size(); ++i) {
        const Duplicata& d = n_.duplicatas[i];
        r += U(" Nº "_cp) + d.nDup + " venc. " + Data(d.dVenc) + " R$ " + Dinheiro(d.vDup) + ";";
      }
      juntar(r);
    }
  }

  // Draws from the items' end: the optional ISSQN row, then the additional data box, which ends at
  // Rodape() as FimItens1 reckons.
  void DadosAdicionais(double y) {
    if (n_.temIssqn) {
      p_.Titulo(kX, y, "CÁLCULO DO ISSQN"_cp);
      y += kTitulo;
      const double w = kL / 4;
      p_.Campo(kX, y, w, kLinha, "INSCRIÇÃO MUNICIPAL"_cp, n_.emitIM);
      p_.Campo(kX + w, y, w, kLinha, "VALOR TOTAL DOS SERVIÇOS"_cp, Dinheiro(n_.vServ), {10, false, Alinha::Direita});
      p_.Campo(kX + 2 * w, y, w, kLinha, "BASE DE CÁLCULO DO ISSQN"_cp, Dinheiro(n_.vBCISS),
               {10, false, Alinha::Direita});
      p_.Campo(kX + 3 * w, y, w, kLinha, "VALOR DO ISSQN"_cp, Dinheiro(n_.vISS), {10, false, Alinha::Direita});
      y += kLinha;
    }
    p_.Titulo(kX, y, "DADOS ADICIONAIS"_cp);
    y += kTitulo;
    const double h = kAlturaInformacoes, wInf = kLarguraInformacoes;
    p_.Caixa(kX, y, wInf, h);
    p_.Texto(kX + 1.5, y + 1, wInf - 3, 6.5, U("INFORMAÇÕES COMPLEMENTARES"_cp),
             {5.5, false, Alinha::Esquerda, false, 4, false});
    // The text, 7 pt shrinking to 6 pt, has already been cut by DividirInformacoes to fit here at
    // 6 pt.
    p_.Texto(kX + 2, y + 8, wInf - 4, h - 9, informacoes_,
             {7, false, Alinha::Esquerda, true, kFonteInformacoes, false});
    // An empty framed field for the tax authority beside the information box.
    p_.Campo(kX + wInf, y, kL - wInf, h, "RESERVADO AO FISCO"_cp, "");
  }

  const Nota& n_;
  cairo_t* cr_;
  Pintor p_;
  bool cancelada_ = false;
  // Starts at four rows; the constructor lowers it when the first sheet would keep too little room
  // for items.
  std::size_t linhasDuplicatas_ = 4;
  std::vector<Coluna> colunas_;
  double largDescricao_ = 0, alturaCabecalhoItens_ = 0;
  std::string informacoes_;
  // Each item's height including padding, clamped by Paginar to one sheet's item area.
  std::vector<double> alturas_;
  // Sheets after the first paginasDeItens_ have empty ranges.
  std::vector<std::pair<std::size_t, std::size_t>> paginas_;  // items [first, second) of each page
  std::size_t paginasDeItens_ = 0;                            // then the sheets of continuacoes_
  std::vector<std::string> continuacoes_;
  double inicioItens1_ = 0, fimItens1_ = 0;
};

// cairo's write callback: appends each chunk to the std::string passed as the closure and always
// reports success.
cairo_status_t Acrescentar(void* destino, const unsigned char* dados, unsigned int tamanho) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(dados), tamanho);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string DesenharDanfe(const Nota& nota, const OpcoesDanfe& opcoes) {
  std::string pdf;
  // The surface streams its bytes through Acrescentar into pdf, with the page size in points.
  cairo_surface_t* superficie = cairo_pdf_surface_create_for_stream(Acrescentar, &pdf, kPaginaL, kPaginaA);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> dono(superficie, cairo_surface_destroy);
  cairo_pdf_surface_set_metadata(superficie, CAIRO_PDF_METADATA_TITLE, ("DANFE " + nota.chave).c_str());
  cairo_pdf_surface_set_metadata(superficie, CAIRO_PDF_METADATA_CREATOR, "Salvexa NF-e");
  {
    // The context is destroyed at the end of this scope, before the surface is finished.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(superficie), cairo_destroy);
    Desenho(nota, opcoes, cr.get()).Desenhar();
  }
  // Finishing writes the rest of the PDF into pdf; any error during drawing shows up in the status
  // checked next.
  cairo_surface_finish(superficie);
  // Any cairo error ends the call with a runtime_error naming cairo's status.
  if (cairo_surface_status(superficie) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(superficie)));
  return pdf;
}

// The file name is the access key followed by "-danfe.pdf".
std::string NomeDoDanfe(const Nota& nota) { return nota.chave + "-danfe.pdf"; }

std::filesystem::path GravarDanfe(const std::filesystem::path& arquivoXml, const std::filesystem::path& pasta,
                                  const OpcoesDanfe& opcoes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The size is checked before reading so that a file larger than kMaiorArquivo is never loaded
  // into memory.
  const std::uintmax_t tamanho = fs::file_size(arquivoXml, ec);
  if (ec) throw ErroDeArquivo(true, ec, arquivoXml.string());
  if (tamanho > kMaiorArquivo)
    throw ErroDeArquivo(true, std::make_error_code(std::errc::file_too_large), arquivoXml.string());
  std::ifstream f(arquivoXml, std::ios::binary);
  // Any failure to open is reported as permission denied; the true flag marks these as errors on
  // the input file.
  if (!f) throw ErroDeArquivo(true, std::make_error_code(std::errc::permission_denied), arquivoXml.string());
  std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw ErroDeArquivo(true, std::make_error_code(std::errc::io_error), arquivoXml.string());
  const Nota nota = LerNota(xml);
  OpcoesDanfe o = opcoes;
  // The note is also drawn as cancelled when CanceladaAoLado reports so for this XML and key.
  o.cancelada = o.cancelada || CanceladaAoLado(arquivoXml, nota.chave);
  // Without a folder the PDF goes beside the XML.
  const fs::path destino = (pasta.empty() ? arquivoXml.parent_path() : pasta) / NomeDoDanfe(nota);
  const std::string pdf = DesenharDanfe(nota, o);
  try {
    GravarArquivoDuravel(destino.string(), pdf);
  } catch (const std::system_error& e) {
    // Write failures are reported with false, marking them as errors on the output file.
    throw ErroDeArquivo(false, e.code(), destino.string());
  }
  return destino;
}

}  // namespace danfe
