// Picks model, serial number, firmware version and CRUM number out of the
// normalised report lines.
#pragma once

namespace reference {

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

void UpdateSummaryFields(const char *line, SummaryMatchState *state);
bool MatchModel(const char *line);
bool MatchSerial(const char *line);
bool MatchVersion(const char *line);
bool MatchCrum(const char *line);

} // namespace reference
