// Stand-in for the programs the shell starts from the dialog (the web
// browser for the logo link, Notepad for the export). It appends one line to
// the file named by NBQ_RECORD_FILE: its command line without the program
// name, i.e. exactly what it was asked to open. Tests register it in their
// prefix (the https handler) or put it in place of the system's Notepad, so
// the real shell path runs and nothing pops up a window. Built a second time
// as planted_program.exe, whose lines begin "planted: ": the notepad.exe that
// a test plants where the shell must not look.
#include <windows.h>

#include <cstdio>

#ifndef NBQ_RECORD_TAG
#define NBQ_RECORD_TAG ""
#endif

int main() {
    char recordFile[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("NBQ_RECORD_FILE", recordFile, sizeof recordFile);
    if (n == 0 || n >= sizeof recordFile)
        return 1;
    // Skip the program name the way the runtime splits it: a quoted name
    // ends at the next quote, an unquoted one at the first blank.
    const char *line = GetCommandLineA();
    if (*line == '"') {
        ++line;
        while (*line != '\0' && *line != '"')
            ++line;
        if (*line == '"')
            ++line;
    } else {
        while (*line != '\0' && *line != ' ' && *line != '\t')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    FILE *out = std::fopen(recordFile, "ab");
    if (out == nullptr)
        return 2;
    std::fprintf(out, "%s%s\n", NBQ_RECORD_TAG, line);
    std::fclose(out);
    return 0;
}
