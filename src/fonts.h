// The embedded font faces and their registration with the text system at start-up.
//
// "Libre Franklin" (400 and 500, upright and italic) sets all ordinary text and "Comfortaa" (400) the
// headings and names; both are compiled into the program so that it looks the same everywhere.
// "Consolas" for code is the system's and is not embedded.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace fonts {

struct Face {
  std::string_view file;  // under assets/fonts
  std::span<const std::byte> bytes;
};

// The faces in their registration order: Comfortaa Regular, Libre Franklin Regular, Medium,
// Italic and Medium Italic. The bytes are views of the program image.
const std::array<Face, 5>& embedded();

// Hands the faces to the text system. A refusal is reported on standard error and start-up goes
// on with the fonts the text system finds itself. Needs the application object.
void load_fonts();

}  // namespace fonts
