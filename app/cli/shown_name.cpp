/*
 * Renders file names for messages. One template, quote, works out a name's shown form and hands it
 * out one character at a time. putName writes those characters straight to a FILE without
 * allocating, and shownName collects the same characters into a string, so both give identical
 * text.
 */
#include "app/cli/shown_name.h"

namespace linemint::cli {

namespace {

bool isC1Lead(unsigned char c, unsigned char next) noexcept { return c == 0xC2 && next >= 0x80 && next <= 0x9F; }

// Calls put(c) for each character of name's shown form.
template <typename Put>
void quote(std::string_view name, Put&& put) {
  if (printsAsItIs(name)) {
    for (const char c : name) put(c);
    return;
  }
  // printsAsItIs rejects the empty name, so it arrives here and needs its own two-quote form.
  if (name.empty()) {
    put('\'');
    put('\'');
    return;
  }
  put('$');
  put('\'');
  auto putOctal = [&](unsigned char c) {
    put('\\');
    // Three octal digits of the byte, high to low: ESC (27) gives 0, (27>>3)&7 = 3 and 27&7 = 3,
    // so \033.
    put(static_cast<char>('0' + (c >> 6)));
    put(static_cast<char>('0' + ((c >> 3) & 7)));
    put(static_cast<char>('0' + (c & 7)));
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Both bytes of a C1 pair go out in octal, and the index skips past the second.
    if (i + 1 < name.size() && isC1Lead(c, static_cast<unsigned char>(name[i + 1]))) {
      putOctal(c);
      putOctal(static_cast<unsigned char>(name[++i]));
    } else if (c == '\t' || c == '\n' || c == '\r') {
      put('\\');
      put(c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
    } else if (c < 0x20 || c == 0x7F) {
      putOctal(c);
    } else if (c == '\\' || c == '\'') {
      put('\\');
      put(static_cast<char>(c));
    } else {
      put(static_cast<char>(c));
    }
  }
  put('\'');
}

}  // namespace

bool printsAsItIs(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (i + 1 < name.size() && isC1Lead(c, static_cast<unsigned char>(name[i + 1]))) return false;
  }
  return true;
}

void putName(std::FILE* out, std::string_view name) noexcept {
  quote(name, [out](char c) { std::fputc(c, out); });
}

std::string shownName(std::string_view name) {
  std::string shown;
  // Room for a name that needs no quoting; an escaped name grows beyond it.
  shown.reserve(name.size() + 2);
  quote(name, [&shown](char c) { shown += c; });
  return shown;
}

}  // namespace linemint::cli
