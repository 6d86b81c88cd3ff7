// SHA-256 of a file, for the line that names nbq.exe's hash: Windows XP's
// CryptoAPI offers SHA-256 only through a provider that not every XP SP3
// machine selects by default, so the check carries its own (FIPS 180-4).
#pragma once

#include <windows.h>

#include <string>

// The file's SHA-256 in lower-case hex; false when it cannot be read.
bool FileSha256(const std::wstring &path, std::wstring *hex);
