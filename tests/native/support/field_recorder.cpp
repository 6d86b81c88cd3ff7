// Records the summary field texts instead of setting window texts, so the
// matchers and the formatter can be checked without a dialog.
#include "tests/native/support/field_recorder.h"

namespace {
std::vector<RecordedField> recorded;
}

void SetSummaryFieldText(SummaryField field, const char *text) {
    recorded.push_back(RecordedField{field, text});
}

void ClearRecordedFields() {
    recorded.clear();
}

const std::vector<RecordedField> &RecordedFields() {
    return recorded;
}
