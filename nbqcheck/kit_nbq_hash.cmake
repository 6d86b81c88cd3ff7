# Writes OUT, a C++ source holding the SHA-256 of EXE (the nbq.exe built
# beside nbq-check), which nbq-check compares with the nbq.exe it would
# start. Run at build time, after nbq.exe is linked:
#   cmake -DEXE=nbq.exe -DOUT=kit_nbq_hash.cpp -P kit_nbq_hash.cmake
# The text after the marker is the 64 hex digits and nothing else, so a
# test can put another build's hash into a copy of nbq-check.exe.
file(SHA256 "${EXE}" hash)
set(text "// Made by nbqcheck/kit_nbq_hash.cmake from the nbq.exe of this build.
extern const char kKitNbqSha256[];
extern const char kKitNbqSha256[] = \"nbq-kit-sha256:${hash}\";
")
# Written only when it changes, so an unchanged nbq.exe relinks nothing.
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
endif()
