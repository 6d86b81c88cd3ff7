// The main of every Windows-side test exe. GoogleTest writes to stdout in
// binary mode: in text mode the C runtime ends each line with "\r\n", and
// CTest's test discovery, which reads the --gtest_list_tests output under
// Wine, would take the "\r" for part of each suite's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main(int argc, char **argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
