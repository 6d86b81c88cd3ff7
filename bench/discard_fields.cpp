// Summary fields go nowhere in a benchmark; the matchers' search is what
// is measured.
#include "report/summary_fields.h"

void SetSummaryFieldText(SummaryField, const char *) {}
