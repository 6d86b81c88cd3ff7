// The main of every Windows-side test exe. GoogleTest writes to stdout in
// binary mode: in text mode the C runtime ends each line with "\r\n", and
// CTest's test discovery, which reads the --gtest_list_tests output under
// Wine, would take the "\r" for part of each suite's name.
//
// Each CTest test runs one case in a process of its own; before it runs, the
// printers that an earlier case could not detach (it crashed) are removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "attached_printer.h"

namespace {

class NoPrinterLeftBehind : public ::testing::Environment {
  public:
    void SetUp() override {
        printer::DetachAll();
    }
};

} // namespace

int main(int argc, char **argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NoPrinterLeftBehind);
    return RUN_ALL_TESTS();
}
