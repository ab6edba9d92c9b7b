// Base64 with the standard alphabet and "=" padding, on one line.
#pragma once

#include <string>
#include <string_view>

namespace api {

std::string base64_encode(std::string_view bytes);

}  // namespace api
