// Summary fields go nowhere in a benchmark; the matchers' search is what
// is measured, ours and the reference's alike.
#include "report/summary_fields.h"
#include "tests/reference/reference_summary_fields.h"

void SetSummaryFieldText(SummaryField, const char *) {}
void reference::SetSummaryFieldText(reference::SummaryField, const char *) {}
