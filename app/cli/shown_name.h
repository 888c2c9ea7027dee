// File names as linemint-cli shows them in its messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace linemint::cli {

// Whether `name` can be printed as it is: it is not empty and holds no control
// character (a byte below 0x20, DEL, or a C1 control in UTF-8, C2 80 to C2 9F),
// so that it can neither move the cursor, retitle the terminal, nor hide the
// rest of its line.
bool printsAsItIs(std::string_view name) noexcept;

// Writes `name` to `out` as it is when printsAsItIs, otherwise in the shell's
// quoting: '' for the empty name, and $'...' for a name with control
// characters, which are written as \t, \n, \r or three octal digits (and a
// backslash or quote inside as \\ or \'), so that the name can be pasted back
// into a shell. Does not allocate: it reports failures to allocate too.
void putName(std::FILE* out, std::string_view name) noexcept;

// The text putName writes, for messages built before they are printed.
std::string shownName(std::string_view name);

}  // namespace linemint::cli
