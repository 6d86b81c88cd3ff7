// The background thread that serves one acquisition request at a time, and
// the message box and button-state helpers it shares with the dialog.
#pragma once

void AcquisitionWorker(void *unused);
void RunAcquisitionCycle();
void EnableCommands(bool enable);
void ShowMessage(const char *text);
