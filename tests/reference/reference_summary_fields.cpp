// The summary matchers: pick model, serial number, firmware version and CRUM
// number out of the normalised report lines while the formatter lays them
// out. Each matcher only searches and hands its text to SetSummaryFieldText,
// the one seam to the screen, so the same code runs in the program and in
// native tests. Keys are matched byte for byte as the printers send them,
// misspelling included.
#include "tests/reference/reference_summary_fields.h"

#include <cstring>

namespace reference {

namespace {

// Printers of different lines name the same value differently; any key of a
// matcher counts.
const char *const kModelKeys[] = {"Model Name:"};
const char *const kSerialKeys[] = {"Machine Serial Number:", "USB Serial:"};
const char *const kVersionKeys[] = {"Firmware Version:", "Firmware/Engine Version:", "OS Verison:"};
const char kCrumMark[] = "CRUM-";

// The CRUM number shown is cut to 11 characters; the buffer is larger and
// zeroed so the cut text is always terminated.
constexpr size_t kCrumBufferSize = 16;
constexpr size_t kCrumLength = 11;

template <size_t N> bool ContainsAny(const char *line, const char *const (&keys)[N]) {
    for (const char *key : keys) {
        if (std::strstr(line, key))
            return true;
    }
    return false;
}

// The value is what follows the line's first colon, which need not be the
// colon of the key that matched. A matched key always holds a colon.
template <size_t N>
bool MatchAfterFirstColon(const char *line, const char *const (&keys)[N], SummaryField field) {
    if (!ContainsAny(line, keys))
        return false;
    SetSummaryFieldText(field, std::strchr(line, ':') + 1);
    return true;
}

} // namespace

bool MatchModel(const char *line) {
    return MatchAfterFirstColon(line, kModelKeys, SummaryField::Model);
}

bool MatchSerial(const char *line) {
    return MatchAfterFirstColon(line, kSerialKeys, SummaryField::Serial);
}

bool MatchVersion(const char *line) {
    return MatchAfterFirstColon(line, kVersionKeys, SummaryField::Version);
}

bool MatchCrum(const char *line) {
    const char *mark = std::strstr(line, kCrumMark);
    if (!mark)
        return false;
    const char *from = mark + sizeof(kCrumMark) - 1;
    char crum[kCrumBufferSize] = {};
    for (size_t i = 0; i < kCrumLength && from[i] != '\0'; ++i)
        crum[i] = from[i];
    SetSummaryFieldText(SummaryField::Crum, crum);
    return true;
}

void UpdateSummaryFields(const char *line, SummaryMatchState *state) {
    if (!state->modelFound)
        state->modelFound = MatchModel(line);
    if (!state->serialFound)
        state->serialFound = MatchSerial(line);
    if (!state->versionFound)
        state->versionFound = MatchVersion(line);
    if (!state->crumFound)
        state->crumFound = MatchCrum(line);
}

} // namespace reference
