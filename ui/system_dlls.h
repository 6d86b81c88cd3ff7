// Where nbq.exe's DLLs come from: only the system's own folders, never the
// folder of the program or the current folder (see system_dlls.cpp).
#pragma once

// The first step of WinMain: restricts the DLL search of the whole process
// to the system folder (or, where the system cannot, takes the current
// folder out of it), then loads the system DLLs that nbq.exe does not
// import statically and fills in their functions. False when one of them
// or one of its functions could not be had; nothing of USER32 may be
// called then.
bool LoadSystemDlls();
