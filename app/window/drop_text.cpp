/*
 * Joins dropped paths into the text the window loads.
 */
#include "app/window/drop_text.h"

namespace linemint {

namespace {
constexpr char kCrLf[] = "\r\n";
}

std::string dropText(const std::vector<std::string>& paths) {
  // A lone path stays bare, so it still names the file.
  if (paths.size() == 1) return paths.front();
  std::string text;
  for (const std::string& p : paths) {
    text += p;
    text += kCrLf;
  }
  return text;
}

}  // namespace linemint
