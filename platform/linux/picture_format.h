// Recognising picture files by their leading bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel::linuxfs {

// How much of a file is read to recognise it; an SVG's prolog must end within it.
constexpr size_t pictureHeadSize = 64 * 1024;

// "gif", "bmp", "png", "svg" or "wmf" for the start of a file of that format; "" otherwise.
std::string pictureFormatOf(std::string_view head);

}  // namespace corvel::linuxfs
