#include "danfe/CodigoDeBarras.h"

#include <zint.h>

#include <memory>

namespace danfe {

Simbolo Code128(std::string_view dados) {
  std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> s(ZBarcode_Create(), ZBarcode_Delete);
  Simbolo r;
  if (!s || dados.empty()) return r;
  s->symbology = BARCODE_CODE128;
  s->show_hrt = 0;
  s->input_mode = DATA_MODE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(dados.data());
  if (ZBarcode_Encode_and_Buffer_Vector(s.get(), bytes, static_cast<int>(dados.size()), 0) >= ZINT_ERROR ||
      !s->vector || s->width <= 0)
    return r;
  // The vector's unit is zint's own; one module is its width over the symbol's module count.
  const double modulo = static_cast<double>(s->vector->width) / s->width;
  for (const zint_vector_rect* b = s->vector->rectangles; b; b = b->next)
    r.barras.push_back({b->x / modulo, b->width / modulo});
  r.modulos = s->width;
  return r;
}

}  // namespace danfe
