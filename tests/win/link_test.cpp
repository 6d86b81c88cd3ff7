// Printer link checks that need no attached printer: the vendor match on
// device paths (Wine lower-cases every path it reports, so capital letters
// and odd placements can only be tried on the matcher itself) and the write
// and read paths when the platform call itself fails or falls short.
#include "link/printer_link.h"
#include "tests/win/unsupported_vendor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *const kTail = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

TEST(VendorMatch, TableOfDevicePaths) {
    struct Case {
        std::string path;
        bool supported;
    };
    const std::string usb = "\\\\?\\usb#";
    const std::string other = std::string("vid_") + kUnsupportedVid + "&pid_7584#";
    const Case cases[] = {
        {usb + "vid_04e8&pid_3301#kx4200a1" + kTail, true},
        {usb + "vid_0924&pid_4281#kx4200a1" + kTail, true},
        {usb + "vid_03f0&pid_1b17#kx4200a1" + kTail, true},
        {usb + other + "kx4200a1" + kTail, false},
        // The search distinguishes case: capital letters are not a match.
        {usb + "VID_04E8&PID_3301#KX4200A1" + kTail, false},
        {usb + "vid_04E8&pid_3301#kx4200a1" + kTail, false},
        {usb + "VID_0924&pid_4281#kx4200a1" + kTail, false},
        // Anywhere in the path counts, not only in the vendor field.
        {usb + other + "vid_03f0x" + kTail, true},
        {"vid_0924", true},
        {usb + other + "kx4200a1" + kTail + "vid_04e8", true},
        // Near misses.
        {usb + "vid_04e&pid_3301#kx4200a1" + kTail, false},
        {usb + "vid04e8&pid_3301#kx4200a1" + kTail, false},
        {usb + "pid_04e8&vid_3301#kx4200a1" + kTail, false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.supported, IsSupportedDevicePath(c.path.c_str()))
            << "expected \"" << c.path << "\" to be " << (c.supported ? "" : "not ") << "supported";
    }
}

// The example of another vendor is none of the supported ones, and sorts
// before them all.
TEST(VendorMatch, UnsupportedExampleStaysUnsupported) {
    const std::string example = std::string("vid_") + kUnsupportedVid;
    for (const char *vendor : supportedVendorIds) {
        EXPECT_NE(example, vendor) << "tests/win/unsupported_vendor.h names a supported vendor; pick another";
        EXPECT_LT(std::strcmp(example.c_str(), vendor), 0)
            << "tests/win/unsupported_vendor.h: " << example << " must sort before " << vendor;
    }
}

// Samsung, Xerox and HP, and no other: every vendor id a USB device can
// carry, in the path Wine reports for a printer.
TEST(VendorMatch, ExactlyThreeOfAllVendorIds) {
    std::string supported;
    for (unsigned vendor = 0; vendor <= 0xFFFF; ++vendor) {
        char path[96];
        std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04x&pid_3301#kx4200a1%s", vendor, kTail);
        if (IsSupportedDevicePath(path)) {
            char id[8];
            std::snprintf(id, sizeof id, "%s%04x", supported.empty() ? "" : " ", vendor);
            supported += id;
        }
    }
    EXPECT_EQ("03f0 04e8 0924", supported) << "the vendor ids accepted among all 65,536";
}

// The pipe handles are process-wide; each test restores the closed state.
class LinkIo : public ::testing::Test {
  protected:
    void TearDown() override {
        writePipe = INVALID_HANDLE_VALUE;
        readPipe = INVALID_HANDLE_VALUE;
    }
};

TEST_F(LinkIo, FailingCallsReportFailure) {
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t buffer[4];
    uint32_t received = 0;
    EXPECT_FALSE(LinkWrite(data, sizeof data)) << "expected a write on no pipe to fail";
    EXPECT_FALSE(LinkRead(buffer, sizeof buffer, &received))
        << "expected a read on no pipe to fail at once";
}

// A non-blocking pipe with a small buffer accepts only part of a large write.
TEST_F(LinkIo, ShortWriteIsFailure) {
    const char *name = "\\\\.\\pipe\\nbq-link-short-write";
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 64,
                                     64, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    HANDLE client = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));

    static uint8_t big[1 << 20];
    DWORD written = 0;
    BOOL accepted = WriteFile(client, big, sizeof big, &written, nullptr);
    // The premise: this pipe really takes part of a write.
    ASSERT_TRUE(accepted && written < sizeof big)
        << "expected a partial write, got " << accepted << " with " << written;

    // Drain so the next write finds room again, then let the link write.
    static uint8_t drain[1 << 20];
    DWORD got = 0;
    while (ReadFile(server, drain, sizeof drain, &got, nullptr) && got > 0) {
    }
    writePipe = client;
    EXPECT_FALSE(LinkWrite(big, sizeof big)) << "expected a write of fewer bytes to fail";
    EXPECT_TRUE(LinkWrite(big, 8)) << "expected a small write that fits to succeed";
    CloseHandle(client);
    CloseHandle(server);
}

} // namespace
