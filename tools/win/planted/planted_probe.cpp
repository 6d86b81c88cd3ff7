// The planting test's positive control: loads the DLL that NBQ_PLANT_NAME
// names by that bare name, the way a program that restricts nothing does,
// so a planted copy that Wine would load at all is loaded here. Exit code 0
// when the load succeeded, 1 when it failed, 2 without a name. Built without
// the C runtime, so its only import is KERNEL32 and no name the test plants
// is loaded before it asks for it.
#include <windows.h>

extern "C" void WINAPI PlantedProbeEntry() {
    char name[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("NBQ_PLANT_NAME", name, sizeof name);
    if (n == 0 || n >= sizeof name)
        ExitProcess(2);
    ExitProcess(LoadLibraryA(name) != nullptr ? 0 : 1);
}
