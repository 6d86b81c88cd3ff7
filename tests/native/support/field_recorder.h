// Native stand-in for the screen side of the summary matchers: every
// SetSummaryFieldText call is kept, in order, for the tests to read back.
#pragma once
#include "report/summary_fields.h"

#include <ostream>
#include <string>
#include <vector>

struct RecordedField {
    SummaryField field;
    std::string text;

    bool operator==(const RecordedField &other) const {
        return field == other.field && text == other.text;
    }
};

// Lets test failures show which field got which text.
inline void PrintTo(const RecordedField &recorded, std::ostream *out) {
    static const char *const kNames[] = {"Model", "Serial", "Version", "Crum"};
    *out << kNames[static_cast<int>(recorded.field)] << "=\"" << recorded.text << "\"";
}

void ClearRecordedFields();
const std::vector<RecordedField> &RecordedFields();
