// The summary matchers: pick model, serial number, firmware version and CRUM
// number out of the normalised report lines while the formatter lays them
// out. Each matcher only searches and hands its text to SetSummaryFieldText,
// the one seam to the screen, so the same code runs in the program and in
// native tests. Keys are matched byte for byte as the printers send them,
// misspelling included.
//
// The matchers run on every line until they succeed, and on a report that
// lacks a field that is every line, so finding a key must cost little more
// than looking at the line. Every key of the first three matchers ends in a
// colon: a key can only end at one of the line's colons, and a line without
// one holds none of them. So the search walks the colons and compares, at
// each, the text that ends there; the byte before the colon rules out most
// keys at once. The CRUM mark is found through its first two letters.
#include "report/summary_fields.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Printers of different lines name the same value differently; any key of a
// matcher counts.
struct ColonKey {
    const char *text;
    uint32_t length; // colon included
    SummaryField field;
};
constexpr ColonKey kColonKeys[] = {
    {"Model Name:", 11, SummaryField::Model},
    {"Machine Serial Number:", 22, SummaryField::Serial},
    {"USB Serial:", 11, SummaryField::Serial},
    {"Firmware Version:", 17, SummaryField::Version},
    {"Firmware/Engine Version:", 24, SummaryField::Version},
    {"OS Verison:", 11, SummaryField::Version},
};
const char kCrumMark[] = "CRUM-";
constexpr size_t kCrumMarkLength = sizeof(kCrumMark) - 1;

// The CRUM number shown is cut to 11 characters; the buffer is larger and
// zeroed so the cut text is always terminated.
constexpr size_t kCrumBufferSize = 16;
constexpr size_t kCrumLength = 11;

const char *FindByte(const char *begin, const char *end, char byte) {
    return static_cast<const char *>(std::memchr(begin, byte, static_cast<size_t>(end - begin)));
}

constexpr unsigned Bit(SummaryField field) {
    return 1U << static_cast<unsigned>(field);
}

// The bytes a key can end with before its colon. Most colons of a report
// follow a byte that ends no key, so one lookup here settles them.
constexpr std::array<bool, UCHAR_MAX + 1> KeyEndings() {
    std::array<bool, UCHAR_MAX + 1> endings = {};
    for (const ColonKey &key : kColonKeys)
        endings[static_cast<unsigned char>(key.text[key.length - 2])] = true;
    return endings;
}
constexpr std::array<bool, UCHAR_MAX + 1> kKeyEndings = KeyEndings();

bool CanEndKey(char byte) {
    return kKeyEndings[static_cast<unsigned char>(byte)];
}

// The fields among `pending` of which a key ends at this colon of the line.
unsigned KeysEndingAt(const char *line, const char *colon, unsigned pending) {
    if (colon == line || !CanEndKey(colon[-1]))
        return 0;
    unsigned matched = 0;
    for (const ColonKey &key : kColonKeys) {
        if (key.text[key.length - 2] != colon[-1] || !(pending & Bit(key.field)))
            continue;
        if (static_cast<uint32_t>(colon + 1 - line) >= key.length &&
            std::memcmp(colon + 1 - key.length, key.text, key.length - 2) == 0)
            matched |= Bit(key.field);
    }
    return matched;
}

// The fields among `pending` of which a key occurs in the line, found from
// the line's first colon on.
unsigned MatchColonKeys(const char *line, const char *end, const char *colon, unsigned pending) {
    unsigned matched = 0;
    if (!colon)
        return 0;
    for (const char *at = colon; at < end; ++at) {
        if (*at != ':')
            continue;
        matched |= KeysEndingAt(line, at, pending & ~matched);
        if (matched == pending)
            break;
    }
    return matched;
}

unsigned Pending(const SummaryMatchState *state) {
    return (state->modelFound ? 0 : Bit(SummaryField::Model)) |
           (state->serialFound ? 0 : Bit(SummaryField::Serial)) |
           (state->versionFound ? 0 : Bit(SummaryField::Version));
}

const char *FindCrumMark(const char *line, const char *end) {
    for (const char *at = line; static_cast<size_t>(end - at) >= kCrumMarkLength; ++at) {
        if (at[0] == kCrumMark[0] && at[1] == kCrumMark[1] &&
            std::memcmp(at, kCrumMark, kCrumMarkLength) == 0)
            return at;
    }
    return nullptr;
}

// The value is what follows the line's first colon, which need not be the
// colon of the key that matched.
bool MatchAfterFirstColon(const char *line, SummaryField field) {
    const char *end = line + std::strlen(line);
    const char *colon = FindByte(line, end, ':');
    if (!MatchColonKeys(line, end, colon, Bit(field)))
        return false;
    SetSummaryFieldText(field, colon + 1);
    return true;
}

bool MatchCrumIn(const char *line, const char *end) {
    const char *mark = FindCrumMark(line, end);
    if (!mark)
        return false;
    const char *from = mark + kCrumMarkLength;
    size_t count = static_cast<size_t>(end - from);
    if (count > kCrumLength)
        count = kCrumLength;
    char crum[kCrumBufferSize] = {};
    std::memcpy(crum, from, count);
    SetSummaryFieldText(SummaryField::Crum, crum);
    return true;
}

} // namespace

bool MatchModel(const char *line) {
    return MatchAfterFirstColon(line, SummaryField::Model);
}

bool MatchSerial(const char *line) {
    return MatchAfterFirstColon(line, SummaryField::Serial);
}

bool MatchVersion(const char *line) {
    return MatchAfterFirstColon(line, SummaryField::Version);
}

bool MatchCrum(const char *line) {
    return MatchCrumIn(line, line + std::strlen(line));
}

void UpdateSummaryFields(const char *line, SummaryMatchState *state) {
    const char *end = line + std::strlen(line);
    UpdateSummaryFields(line, end, FindByte(line, end, ':'), state);
}

void UpdateSummaryFields(const char *line, const char *end, const char *firstColon,
                         SummaryMatchState *state) {
    unsigned pending = Pending(state);
    if (pending) {
        // Each field is set in the matchers' order, all from the same colon.
        unsigned matched = MatchColonKeys(line, end, firstColon, pending);
        if (matched & Bit(SummaryField::Model)) {
            SetSummaryFieldText(SummaryField::Model, firstColon + 1);
            state->modelFound = true;
        }
        if (matched & Bit(SummaryField::Serial)) {
            SetSummaryFieldText(SummaryField::Serial, firstColon + 1);
            state->serialFound = true;
        }
        if (matched & Bit(SummaryField::Version)) {
            SetSummaryFieldText(SummaryField::Version, firstColon + 1);
            state->versionFound = true;
        }
    }
    if (!state->crumFound)
        state->crumFound = MatchCrumIn(line, end);
}
