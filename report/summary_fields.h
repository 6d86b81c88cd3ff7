// Picks model, serial number, firmware version and CRUM number out of the
// normalised report lines.
#pragma once

enum class SummaryField { Model, Serial, Version, Crum };

// The one way the matchers reach the screen. The program sets the MainView
// control's text; native tests record the calls.
void SetSummaryFieldText(SummaryField field, const char *text);

struct SummaryMatchState {
    bool modelFound;
    bool serialFound;
    bool versionFound;
    bool crumFound;
};

// line: NUL-terminated.
void UpdateSummaryFields(const char *line, SummaryMatchState *state);
// The same for a caller that has found the line's end (its NUL) and its first
// colon (null when it has none) already.
void UpdateSummaryFields(const char *line, const char *end, const char *firstColon,
                         SummaryMatchState *state);
// For a caller that hands over only the lines that can set a field: where
// in the text [from, end), whose lines are ended by "\r" or NUL and of which
// `from` starts one, the first key of a matcher still unsatisfied in state
// lies; null when there is none. Lines before it would set nothing.
const char *NextSummaryCandidate(const char *from, const char *end, const SummaryMatchState *state);
bool MatchModel(const char *line);
bool MatchSerial(const char *line);
bool MatchVersion(const char *line);
bool MatchCrum(const char *line);
