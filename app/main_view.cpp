// Storage of the shared dialog handles and flags, and the screen side of the
// summary matchers: they reach their fields only through SetSummaryFieldText.
#include "app/main_view.h"

#include "report/summary_fields.h"

HINSTANCE appInstance = nullptr;
HWND mainDialog = nullptr;
HWND StatusLine = nullptr;
HWND ReportPane = nullptr;
HWND ModelField = nullptr;
HWND SerialField = nullptr;
HWND VersionField = nullptr;
HWND CrumField = nullptr;

std::atomic<bool> requestPending{false};
std::atomic<bool> reportAvailable{false};

void SetSummaryFieldText(SummaryField field, const char *text) {
    HWND control = nullptr;
    switch (field) {
    case SummaryField::Model:
        control = ModelField;
        break;
    case SummaryField::Serial:
        control = SerialField;
        break;
    case SummaryField::Version:
        control = VersionField;
        break;
    case SummaryField::Crum:
        control = CrumField;
        break;
    }
    SetWindowTextA(control, text);
}
