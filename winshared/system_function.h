// A function looked up by name in a loaded module, with its type: the one
// cast from GetProcAddress's FARPROC that both programs make, for calls a
// newer Windows has and an older lacks (the caller keeps a path for it).
#pragma once

#include <windows.h>

template <typename Function> Function SystemFunction(HMODULE module, const char *name) {
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}
