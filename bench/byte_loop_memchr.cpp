// memchr as a plain byte loop, linked into the 32-bit stand-in for nbq.exe
// that scripts/bench-format.sh counts: nbq.exe takes memchr from the Windows
// runtime, while the Linux C library's reads many bytes at a time with
// vector instructions that nbq.exe's target may lack.
#include <cstddef>

extern "C" void *memchr(const void *text, int byte, std::size_t count) {
    const unsigned char *p = static_cast<const unsigned char *>(text);
    for (; count > 0; --count, ++p) {
        if (*p == static_cast<unsigned char>(byte))
            return const_cast<unsigned char *>(p);
    }
    return nullptr;
}
