// SHA-256 of a file, for the lines that name nbq.exe's hash and compare it
// with the one this program was built with: Windows XP's CryptoAPI offers
// SHA-256 only through a provider that not every XP SP3 machine selects by
// default, so the check carries its own (FIPS 180-4).
#pragma once

#include <windows.h>

#include <string>

// A file's SHA-256 in lower-case hex, as it lies there and as it was before
// it was signed: signing appends the certificate table, fills the PE
// header's security directory and sets the header's checksum anew, and
// `osslsigncode remove-signature` undoes exactly that (cut at the table,
// the directory entry zeroed, the checksum computed again), giving the
// unsigned build byte for byte. For a file without a signature both are
// the same.
struct FileHashes {
    std::wstring asIs;
    std::wstring unsignedBuild;
    bool signedFile = false; // the security directory is not empty
};
// False when the file cannot be read (GetLastError tells why).
bool HashFile(const std::wstring &path, FileHashes *hashes);
// The whole file; false as HashFile.
bool ReadWholeFile(const std::wstring &path, std::string *bytes);

// The SHA-256 of the unsigned nbq.exe built from the same tree as this
// program (nbqcheck/kit_nbq_hash.cmake writes it at build time).
std::wstring KitNbqSha256();
