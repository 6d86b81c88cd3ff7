// The version of both shipped programs, nbq.exe and nbq-check.exe, written
// once: their version blocks (version.rc), nbq-check's report and the
// release zips' names (taken from nbq.exe's version block) all come from
// here. windres reads it too, so it holds nothing but #define lines. The
// text must say the three numbers; the release layer refuses a block that
// disagrees with itself.
#pragma once

#define NBQ_VERSION_MAJOR 1
#define NBQ_VERSION_MINOR 0
#define NBQ_VERSION_PATCH 0
#define NBQ_VERSION_TEXT "1.0.0"
// The fourth number of the file version: the build of this version.
#define NBQ_VERSION_BUILD 1
