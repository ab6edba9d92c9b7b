// Fonts: registration of embedded font files and the mapping of our Font to a QFont.
#pragma once

#include <QFont>
#include <QString>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "result.h"
#include "ui/text.h"

class QPaintDevice;

namespace ui {

// Registers font files held in memory with Qt's font database, in order. The bytes are not copied.
corvane::Result<void, std::string> register_fonts(std::span<const std::span<const std::byte>> fonts);

// The family Qt should use for `family`: the family itself when Qt knows it; for "Consolas", a
// font most systems lack, the system monospace.
QString resolve_family(std::string_view family);

// A QFont of `font` at `size` logical pixels (fractional sizes kept), for layouts made against
// reference_device().
QFont to_qfont(const Font& font, Pixels size);

// The device text is laid out against: 72 dpi, so that a point size equals a pixel size and the
// layout doesn't depend on the screen's dpi. Painting scales with the painter's transform.
const QPaintDevice* reference_device();

}  // namespace ui
