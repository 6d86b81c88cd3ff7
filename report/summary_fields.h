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
bool MatchModel(const char *line);
bool MatchSerial(const char *line);
bool MatchVersion(const char *line);
bool MatchCrum(const char *line);
