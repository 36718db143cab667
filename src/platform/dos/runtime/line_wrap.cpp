// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A line of text cut into lines that fit the screen.
#include "line_wrap.h"

namespace {

constexpr char indent[] = "  ";
constexpr size_t indent_size = sizeof indent - 1;

struct output {
  char* at;
  size_t used, size;
};

void put(output& o, const char* text, size_t n) {
  for (size_t i = 0; i < n && o.used < o.size; ++i) o.at[o.used++] = text[i];
}

}  // namespace

size_t wrap_line(const char* line, size_t length, size_t width, char* out, size_t out_size) {
  output o{out, 0, out_size};
  if (width < indent_size + 1) {
    put(o, line, length);
    put(o, "\n", 1);
    return o.used;
  }
  size_t from = 0;
  bool first = true;
  while (true) {
    const size_t room = first ? width : width - indent_size;
    if (!first) put(o, indent, indent_size);
    if (length - from <= room) {
      put(o, line + from, length - from);
      put(o, "\n", 1);
      return o.used;
    }
    // The last blank within the room (the one just past it counts too).
    size_t cut = from + room;
    while (cut > from && line[cut] != ' ') --cut;
    const bool at_blank = cut > from;
    if (!at_blank) cut = from + room;
    size_t end = cut;  // the blanks before the cut dropped too
    while (at_blank && end > from && line[end - 1] == ' ') --end;
    put(o, line + from, end - from);
    put(o, "\n", 1);
    from = at_blank ? cut + 1 : cut;
    while (from < length && line[from] == ' ') ++from;
    if (from >= length) return o.used;
    first = false;
  }
}
