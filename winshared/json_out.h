// What the Windows-side tools print: one line of UTF-8 JSON per answer, built
// from the UTF-16 texts windows hold, and plain messages on stderr. Shared by
// nbqdrive, nbqprobe and the export test's Notepad helper; header-only so
// each of them only includes it, whatever folder builds it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace json_out {

// False (and *out empty) when Windows cannot convert it.
inline bool ToUtf8(const std::wstring &text, std::string *out) {
    out->clear();
    if (text.empty())
        return true;
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                   nullptr);
    if (size <= 0)
        return false;
    out->assign(size, '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &(*out)[0], size, nullptr,
                            nullptr) != size) {
        out->clear();
        return false;
    }
    return true;
}

// A text that cannot be converted comes out as a marker that says so, never
// as NUL bytes or nothing.
inline std::string Utf8(const std::wstring &text) {
    std::string out;
    return ToUtf8(text, &out) ? out : "(not converted to UTF-8: WideCharToMultiByte failed)";
}

// A JSON string of UTF-8 bytes: bytes from 0x80 up pass as they are.
inline std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

inline std::string Quote(const std::wstring &text) {
    return Quote(Utf8(text));
}

// One JSON object being built: field calls in the order they are to appear,
// then Close().
class Object {
  public:
    // `json` is already JSON: a number, a literal, an array or an object.
    Object &Field(const char *key, const std::string &json) {
        if (text_.size() > 1)
            text_ += ",";
        text_ += Quote(std::string(key)) + ":" + json;
        return *this;
    }
    Object &Text(const char *key, const std::wstring &value) {
        return Field(key, Quote(value));
    }
    Object &Text(const char *key, const std::string &utf8) {
        return Field(key, Quote(utf8));
    }
    Object &Bool(const char *key, bool value) {
        return Field(key, value ? "true" : "false");
    }
    Object &Int(const char *key, long long value) {
        return Field(key, std::to_string(value));
    }
    std::string Close() const {
        return text_ + "}";
    }

  private:
    std::string text_ = "{";
};

// Written with WriteFile, unbuffered and untranslated: the caller reads the
// bytes exactly, even when the process ends right after.
inline void Write(DWORD which, const std::string &text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), (DWORD)text.size(), &written, nullptr);
}

inline void PrintLine(const std::string &line) {
    Write(STD_OUTPUT_HANDLE, line + "\n");
}

inline void PrintError(const std::string &line) {
    Write(STD_ERROR_HANDLE, line + "\n");
}

} // namespace json_out
