// SHA-256 (FIPS 180-4) over a file read in blocks; see sha256.h for why the
// check does not ask the system for it.
#include "nbqcheck/sha256.h"

#include <cstdint>
#include <cstring>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

struct State {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64] = {};
    size_t used = 0;
    uint64_t bytes = 0;
};

uint32_t Rotate(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void Compress(State *s) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)s->block[4 * i] << 24 | (uint32_t)s->block[4 * i + 1] << 16 |
               (uint32_t)s->block[4 * i + 2] << 8 | s->block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::memcpy(v, s->h, sizeof v);
    for (int i = 0; i < 64; ++i) {
        uint32_t e = v[4], a = v[0];
        uint32_t t1 = v[7] + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) +
                      ((e & v[5]) ^ (~e & v[6])) + kRound[i] + w[i];
        uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) +
                      ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        std::memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i)
        s->h[i] += v[i];
}

void Add(State *s, const unsigned char *data, size_t count) {
    s->bytes += count;
    while (count) {
        size_t take = 64 - s->used < count ? 64 - s->used : count;
        std::memcpy(s->block + s->used, data, take);
        s->used += take;
        data += take;
        count -= take;
        if (s->used == 64) {
            Compress(s);
            s->used = 0;
        }
    }
}

void Finish(State *s) {
    uint64_t bits = s->bytes * 8;
    unsigned char pad = 0x80;
    Add(s, &pad, 1);
    pad = 0;
    while (s->used != 56)
        Add(s, &pad, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = (unsigned char)(bits >> (56 - 8 * i));
    Add(s, length, 8);
}

std::wstring Hex(const State &state) {
    const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (uint32_t word : state.h)
        for (int shift = 28; shift >= 0; shift -= 4)
            hex.push_back(digits[(word >> shift) & 0xF]);
    return hex;
}

std::wstring Sha256(const std::string &bytes) {
    State state;
    Add(&state, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    Finish(&state);
    return Hex(state);
}

uint32_t Word32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void PutWord32(std::string *bytes, size_t at, uint32_t value) {
    std::memcpy(&(*bytes)[at], &value, sizeof value);
}

// The PE checksum (as ImageHlp's CheckSumMappedFile computes it): the file
// as 16-bit words summed with the carry folded back, the checksum field
// itself left out (zero here), plus the file's length.
uint32_t PeChecksum(const std::string &bytes) {
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        sum += (unsigned char)bytes[at] |
               (at + 1 < bytes.size() ? (unsigned)(unsigned char)bytes[at + 1] << 8 : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + (uint32_t)bytes.size();
}

// `bytes` as they were before signing; false when they carry no signature
// (or are no PE32 file: then nothing is changed).
bool RemoveSignature(std::string *bytes) {
    if (bytes->size() < 0x40)
        return false;
    size_t pe = Word32(*bytes, 0x3C);
    // PE32: the optional header starts 24 bytes after "PE\0\0", its checksum
    // at 64, its data directories at 96; the security directory is the
    // fifth, 8 bytes each. Compared as a remainder, so a forged offset
    // cannot wrap past the end.
    const size_t optional = 24, checksum = 64, security = 96 + 4 * 8;
    if (pe > bytes->size() || bytes->size() - pe < optional + security + 8 ||
        bytes->compare(pe, 4, std::string("PE\0\0", 4)) != 0 || (*bytes)[pe + optional] != 0x0B ||
        (*bytes)[pe + optional + 1] != 0x01)
        return false;
    size_t directory = pe + optional + security;
    uint32_t table = Word32(*bytes, directory), size = Word32(*bytes, directory + 4);
    if (!size)
        return false;
    // The table is the file's end; a table said to start past the end cuts
    // nothing, and the hash then fits no build.
    if (table < bytes->size() && table > directory + 8)
        bytes->resize(table);
    PutWord32(bytes, directory, 0);
    PutWord32(bytes, directory + 4, 0);
    PutWord32(bytes, pe + optional + checksum, 0);
    PutWord32(bytes, pe + optional + checksum, PeChecksum(*bytes));
    return true;
}

} // namespace

// Made from the build's nbq.exe by nbqcheck/kit_nbq_hash.cmake: a marker
// and the 64 hex digits.
extern const char kKitNbqSha256[];

std::wstring KitNbqSha256() {
    std::string text = kKitNbqSha256;
    std::wstring hex;
    for (size_t at = text.size() < 64 ? 0 : text.size() - 64; at < text.size(); ++at)
        hex.push_back((wchar_t)(unsigned char)text[at]);
    return hex;
}

bool ReadWholeFile(const std::wstring &path, std::string *bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes->clear();
    static char buffer[65536];
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got)
        bytes->append(buffer, got);
    DWORD error = read ? 0 : GetLastError();
    if (!CloseHandle(file) && read) {
        error = GetLastError();
        read = false;
    }
    if (!read) {
        SetLastError(error);
        return false;
    }
    return true;
}

bool HashFile(const std::wstring &path, FileHashes *hashes) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes))
        return false;
    hashes->asIs = Sha256(bytes);
    hashes->signedFile = RemoveSignature(&bytes);
    hashes->unsignedBuild = hashes->signedFile ? Sha256(bytes) : hashes->asIs;
    return true;
}
