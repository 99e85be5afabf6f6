/*
 * Trims, lowers and reads digits byte by byte, in ASCII only, for the settings readers.
 */
#include "text.h"

#include <algorithm>
#include <cctype>

namespace wininet::preconfig {

bool IsSpace(char c) {
  return kSpace.find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view text, std::string_view space) {
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  // When first is found, a last one is found too: "  ab " gives first 2 and last 3, so "ab".
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // The byte goes through unsigned char, since tolower on a negative char is undefined.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace wininet::preconfig
