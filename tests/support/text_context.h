// The bytes around an offset of a text, escaped so that line ends and NULs
// show, with the byte at the offset and what follows in brackets:
//   ...Model Name : [KX-4200\r\n]...
// For failure messages that say where two texts part (same_text.h for
// GoogleTest, format_fuzz on its own). Needs no test framework.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

inline std::string TextContext(const char *text, size_t size, size_t offset) {
    const size_t before = 24, after = 24;
    size_t begin = offset > before ? offset - before : 0;
    size_t end = offset + after < size ? offset + after : size;
    std::string out = begin > 0 ? "..." : "";
    for (size_t i = begin; i < end; ++i) {
        if (i == offset)
            out += "[";
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (offset >= end)
        out += "[";
    out += "]";
    if (end < size)
        out += "...";
    return out;
}
