// A simulated USB printer as the Windows-side tests attach it, from inside
// the test next to the assertions that need it.
//
// AttachedPrinter writes, for the life of the object, the four registry keys
// with which Wine's SetupAPI lists a present USB printer interface, and
// deletes them again. The printer's pipe files are FIFOs behind its device
// path (a link in the prefix's dosdevices folder); a Windows program can make
// neither, so they come from a CTest fixture (tests/win/printer_fixture.sh),
// which also starts nbqsim where a case needs a whole exchange.
//
// PrinterPipe opens one of those FIFOs from the printer's side: while it is
// open the FIFO keeps what was written to it (Linux drops a FIFO's bytes when
// its last handle closes), and through it a case says what the printer
// answers and hears what the host wrote.
#pragma once
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace printer {

const char kInterfaceClass[] = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
const char kClassKey[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
const char kEnumKey[] = "System\\CurrentControlSet\\Enum\\";

inline std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The registry's wide calls take the key's path as it is; the ANSI ones
// convert it in a buffer of MAX_PATH characters, which the interface key of
// a printer with a very long serial does not fit.
inline std::wstring Wide(const std::string &ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The serial of the simulator that the case's CTest fixture started.
inline std::string SimulatorSerial() {
    const char *serial = std::getenv("NBQ_PRINTER_SERIAL");
    return serial ? serial : "";
}

// A Linux path as a Wine program sees it (drive Z: is /).
inline std::string WinePath(const std::string &unixPath) {
    std::string path = "Z:" + unixPath;
    for (char &c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

} // namespace printer

class AttachedPrinter {
  public:
    AttachedPrinter(const char *vid, const char *pid, const std::string &serial)
        : instance_("USB\\VID_" + printer::Upper(vid) + "&PID_" + printer::Upper(pid) + "\\" +
                    serial),
          name_("usb#vid_" + printer::Lower(vid) + "&pid_" + printer::Lower(pid) + "#" +
                printer::Lower(serial) + "#" + printer::Lower(printer::kInterfaceClass)) {
        const std::string iface = InterfaceKey();
        // Any class GUID will do; this is the printer class. Without Linked=1
        // the interface is not "present".
        attached_ = SetString(printer::kEnumKey + instance_, "ClassGUID",
                              "{4d36e979-e325-11ce-bfc1-08002be10318}") &&
                    SetString(iface, "DeviceInstance", instance_) &&
                    SetLinked(iface + "\\#\\Control");
    }
    ~AttachedPrinter() {
        const std::string iface = InterfaceKey();
        for (const std::string &key : {iface + "\\#\\Control", iface + "\\#", iface,
                                       std::string(printer::kEnumKey) + instance_})
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, printer::Wide(key).c_str());
    }
    AttachedPrinter(const AttachedPrinter &) = delete;
    AttachedPrinter &operator=(const AttachedPrinter &) = delete;

    bool Attached() const {
        return attached_;
    }
    // The path SetupAPI reports, which the pipe names are appended to.
    std::string DevicePath() const {
        return "\\\\?\\" + name_;
    }

  private:
    std::string InterfaceKey() const {
        return std::string(printer::kClassKey) + "\\##?#" + name_;
    }
    static bool SetValue(const std::string &key, const char *value, DWORD type, const void *data,
                         DWORD size) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, printer::Wide(key).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS)
            return false;
        LONG result = RegSetValueExA(handle, value, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(handle);
        return result == ERROR_SUCCESS;
    }
    static bool SetString(const std::string &key, const char *value, const std::string &text) {
        return SetValue(key, value, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    static bool SetLinked(const std::string &key) {
        const DWORD linked = 1;
        return SetValue(key, "Linked", REG_DWORD, &linked, sizeof linked);
    }

    std::string instance_;
    std::string name_;
    bool attached_ = false;
};

class PrinterPipe {
  public:
    PrinterPipe(const AttachedPrinter &printer, const char *pipe)
        : handle_(CreateFileA((printer.DevicePath() + "\\" + pipe).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr)) {}
    ~PrinterPipe() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    PrinterPipe(const PrinterPipe &) = delete;
    PrinterPipe &operator=(const PrinterPipe &) = delete;

    bool Open() const {
        return handle_ != INVALID_HANDLE_VALUE;
    }
    // Bytes waiting for the host's next read.
    bool Say(const std::string &text) {
        DWORD done = 0;
        return Transfer(true, const_cast<char *>(text.data()), static_cast<DWORD>(text.size()),
                        &done) &&
               done == text.size();
    }
    // Up to count bytes the host wrote, waiting at most 5 s for them.
    std::string Heard(DWORD count) {
        std::string text(count, '\0');
        DWORD done = 0;
        if (!Transfer(false, &text[0], count, &done))
            return "<nothing heard>";
        text.resize(done);
        return text;
    }

  private:
    bool Transfer(bool write, char *data, DWORD size, DWORD *done) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL started = write ? WriteFile(handle_, data, size, nullptr, &overlapped)
                             : ReadFile(handle_, data, size, nullptr, &overlapped);
        bool ok = started || GetLastError() == ERROR_IO_PENDING;
        if (ok && WaitForSingleObject(overlapped.hEvent, 5000) != WAIT_OBJECT_0)
            CancelIo(handle_);
        ok = ok && GetOverlappedResult(handle_, &overlapped, done, TRUE);
        CloseHandle(overlapped.hEvent);
        return ok;
    }

    HANDLE handle_;
};
