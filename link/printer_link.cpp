// Printer link: finds the first present USB printer interface whose device
// path names a supported vendor and opens its two pipe files, PIPE00 for the
// host's bytes and PIPE01 (overlapped) for the printer's. Every read is
// polled with short pauses and cancelled when the printer stays silent, so a
// dead printer costs a bounded wait and never leaves a read outstanding.
//
// The SetupAPI records are sized for a 32-bit process by hand (28, 5 and a
// 260-byte detail buffer) rather than by sizeof, because those are the values
// the 32-bit platform checks; the exe is built for i686 only.
#include "link/printer_link.h"

#include "buffers/buffers.h"

#include <setupapi.h>

#include <cstring>

HANDLE writePipe = INVALID_HANDLE_VALUE;
HANDLE readPipe = INVALID_HANDLE_VALUE;

namespace {

// The class of USB printer device interfaces, held here so the link does not
// depend on a driver-kit header.
const GUID GUID_DEVINTERFACE_USBPRINT = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// The record sizes the 32-bit platform checks, written out rather than
// taken from sizeof, so they hold only for a 32-bit build.
static_assert(sizeof(void *) == 4, "the SetupAPI record sizes below are those of a 32-bit process");
const DWORD kInterfaceDataSize = 28; // SP_DEVICE_INTERFACE_DATA
const DWORD kDetailHeaderSize = 5;   // cbSize + first DevicePath char
const uint32_t kDetailSize = 260;
// Longest DevicePath the detail record can hold (255), the pipe suffix, NUL.
const uint32_t kNameSize = 263;
// A silent read costs 300 pauses. Each lasts at least 10 ms and, on
// Windows, whole ticks of the system clock (usually 15.6 ms): about 3 s
// under Wine, which sleeps exactly, and about 5 s on most Windows machines.
const uint32_t kPauseLimit = 300;
const DWORD kPauseMs = 10;

// name holds kNameSize bytes: the longest DevicePath the detail record can
// hold, the suffix and the NUL, so neither copy can overrun it.
HANDLE OpenPipe(char *name, const char *devicePath, const char *suffix, DWORD flags) {
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy): bounded by kNameSize, above
    std::strcpy(name, devicePath);
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy): bounded by kNameSize, above
    std::strcat(name, suffix);
    static_assert((GENERIC_READ | GENERIC_WRITE) == 0xC0000000 && OPEN_EXISTING == 3,
                  "read and write access to an existing file");
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// Walks the interfaces in index order and stops at the first whose device
// path (left in detail) names a supported vendor. A failed detail query ends the walk: later
// interfaces are not looked at.
bool FindSupportedInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DETAIL_DATA_A *detail) {
    SP_DEVICE_INTERFACE_DATA interfaceData;
    for (DWORD index = 0;; ++index) {
        interfaceData.cbSize = kInterfaceDataSize;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USBPRINT, index,
                                         &interfaceData))
            return false;
        detail->cbSize = kDetailHeaderSize;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, kDetailSize, nullptr,
                                              nullptr))
            return false;
        if (IsSupportedDevicePath(detail->DevicePath))
            return true;
    }
}

bool OpenPipes(HDEVINFO set, char *name, SP_DEVICE_INTERFACE_DETAIL_DATA_A *detail) {
    if (!FindSupportedInterface(set, detail))
        return false;
    static_assert(FILE_ATTRIBUTE_NORMAL == 0x80, "PIPE00 opens as a plain file");
    writePipe = OpenPipe(name, detail->DevicePath, "\\PIPE00", FILE_ATTRIBUTE_NORMAL);
    if (writePipe == INVALID_HANDLE_VALUE)
        return false;
    // On failure writePipe stays open; the close that ends the cycle takes it.
    static_assert((FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL) == 0x40000080,
                  "PIPE01 opens for overlapped reads");
    readPipe = OpenPipe(name, detail->DevicePath, "\\PIPE01",
                        FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    return readPipe != INVALID_HANDLE_VALUE;
}

} // namespace

bool OpenPrinterLink() {
    static_assert((DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) == 0x12,
                  "the present interfaces of the class");
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;

    bool opened = false;
    char *name = static_cast<char *>(ObtainBuffer(kNameSize));
    auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(ObtainBuffer(kDetailSize));
    if (name && detail)
        opened = OpenPipes(set, name, detail);

    SetupDiDestroyDeviceInfoList(set);
    ReleaseBuffer(detail);
    ReleaseBuffer(name);
    return opened;
}

bool ClosePrinterLink() {
    int closed = 0;
    if (readPipe != INVALID_HANDLE_VALUE) {
        if (CloseHandle(readPipe))
            ++closed;
        readPipe = INVALID_HANDLE_VALUE;
    }
    if (writePipe != INVALID_HANDLE_VALUE) {
        if (CloseHandle(writePipe))
            ++closed;
        writePipe = INVALID_HANDLE_VALUE;
    }
    return closed == 2;
}

bool LinkWrite(const uint8_t *data, uint32_t count) {
    DWORD written = 0;
    return WriteFile(writePipe, data, count, &written, nullptr) && written == count;
}

bool LinkRead(uint8_t *buffer, uint32_t count, uint32_t *received) {
    static_assert(ERROR_IO_PENDING == 997 && ERROR_IO_INCOMPLETE == 996, "read wait error codes");
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof overlapped);
    DWORD got = 0;
    if (ReadFile(readPipe, buffer, count, &got, &overlapped)) {
        *received = got;
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING)
        return false;

    for (uint32_t pauses = 0;; ++pauses) {
        if (GetOverlappedResult(readPipe, &overlapped, &got, FALSE)) {
            *received = got;
            return true;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            return false;
        if (pauses == kPauseLimit) {
            // The buffer and the record must be free again before returning.
            CancelIo(readPipe);
            GetOverlappedResult(readPipe, &overlapped, &got, TRUE);
            return false;
        }
        Sleep(kPauseMs);
    }
}
