// The few pieces of the C++ runtime that std::wstring and std::vector call,
// written here so the linker takes none of libstdc++'s exception machinery:
// that pulls in the threads library, whose imports (GetTickCount64 among
// them) Windows XP lacks. Built without exceptions, the check has no use
// for it: a failed allocation ends the process, as it would anyway.
#include <cstdlib>
#include <new>

void *operator new(std::size_t size) {
    void *block = std::malloc(size ? size : 1);
    if (!block)
        std::abort();
    return block;
}

void operator delete(void *block) noexcept {
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}

// The names are the library's own, which these replace.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-redundant-declaration)
namespace std {
void __throw_bad_alloc() {
    std::abort();
}
void __throw_bad_array_new_length() {
    std::abort();
}
void __throw_length_error(const char *) {
    std::abort();
}
void __throw_logic_error(const char *) {
    std::abort();
}
void __throw_out_of_range_fmt(const char *, ...) {
    std::abort();
}
} // namespace std
// NOLINTEND(bugprone-reserved-identifier,readability-redundant-declaration)

// The strings' members, made here without exceptions: libstdc++'s own
// copies (which <string> declares extern) were built with them.
#include <string>
template class std::basic_string<char>;
template class std::basic_string<wchar_t>;
