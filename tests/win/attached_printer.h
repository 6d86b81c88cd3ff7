// A simulated USB printer as the Windows-side tests attach it, from inside
// the test next to the assertions that need it.
//
// AttachedPrinter writes, for the life of the object, the registry keys with
// which Wine's SetupAPI lists a present USB printer interface, and deletes
// them again; which keys, values and device path is the table
// scripts/lib/printer-attachment.txt, which the shell harness uses as well
// (printer_attachment.h is made from it). The printer's pipe files are FIFOs
// behind its device path (a link in the prefix's dosdevices folder); a
// Windows program can make neither, so they come from a CTest fixture
// (tests/win/printer_fixture.sh), which also starts nbqsim where a case
// needs a whole exchange.
//
// PrinterPipe opens one of those FIFOs from the printer's side: while it is
// open the FIFO keeps what was written to it (Linux drops a FIFO's bytes when
// its last handle closes), and through it a case says what the printer
// answers and hears what the host wrote.
#pragma once
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer_attachment.h"

namespace printer {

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

// A text of the table with its placeholders filled in for one printer:
// %NAME% the row NAME (or vid, pid, serial) in upper case, %name% in lower
// case, %Name% as it is.
inline std::string Fill(const std::string &text, const std::string &vid, const std::string &pid,
                        const std::string &serial) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t open = text.find('%', at);
        size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos)
            return out + text.substr(at);
        out += text.substr(at, open - at);
        const std::string token = text.substr(open + 1, close - open - 1);
        const std::string name = Lower(token);
        std::string value;
        if (name == "vid")
            value = vid;
        else if (name == "pid")
            value = pid;
        else if (name == "serial")
            value = serial;
        else {
            for (const auto &row : printer_attachment::kRows) {
                if (name == row.name)
                    value = Fill(row.text, vid, pid, serial);
            }
        }
        if (token == Upper(token))
            value = Upper(value);
        else if (token == Lower(token))
            value = Lower(value);
        out += value;
        at = close + 1;
    }
}

// The placeholder of a row's text as it is: "%Enum-key%" for "enum-key".
inline std::string AsGiven(const char *name) {
    std::string token = name;
    token[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    return "%" + token + "%";
}

// The text of one row of the table, e.g. Row("Class-key").
inline std::string Row(const char *name, const std::string &vid = "", const std::string &pid = "",
                       const std::string &serial = "") {
    return Fill(std::string("%") + name + "%", vid, pid, serial);
}

// The text of a row as the table writes it, placeholders and all.
inline std::string RawRow(const char *name) {
    for (const auto &row : printer_attachment::kRows) {
        if (std::strcmp(row.name, name) == 0)
            return row.text;
    }
    return "";
}

// The name of the first subkey of an open key, or "" when it has none.
inline std::string FirstSubkey(HKEY handle) {
    // Wine takes names longer than Windows' 255 characters (a long serial).
    std::wstring sub(32768, L'\0');
    DWORD length = static_cast<DWORD>(sub.size());
    if (RegEnumKeyExW(handle, 0, &sub[0], &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return "";
    return std::string(sub.begin(), sub.begin() + length);
}

// A key and everything below it.
inline void DeleteTree(const std::string &key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ, &handle) ==
        ERROR_SUCCESS) {
        std::string last;
        for (std::string sub = FirstSubkey(handle); !sub.empty() && sub != last;
             sub = FirstSubkey(handle)) {
            last = sub;
            DeleteTree(key + "\\" + sub);
        }
        RegCloseKey(handle);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(key).c_str());
}

// Every printer interface of the class, and its device's key, whoever
// attached it: a case that crashed left its printers behind, and the next
// case must not find them.
inline void DetachAll() {
    const std::string classKey = Row("Class-key");
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(classKey).c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS)
        return;
    std::string last;
    for (std::string sub = FirstSubkey(handle); !sub.empty() && sub != last;
         sub = FirstSubkey(handle)) {
        last = sub;
        const std::string iface = classKey + "\\" + sub;
        // The interface's value that holds the instance names the device key.
        for (const auto &value : printer_attachment::kValues) {
            if (std::strcmp(value.key, "interface-key") != 0 ||
                std::strcmp(value.data, "%Instance%") != 0)
                continue;
            char instance[512] = {};
            DWORD size = sizeof instance - 1;
            HKEY ifaceHandle = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(iface).c_str(), 0, KEY_READ, &ifaceHandle) !=
                ERROR_SUCCESS)
                continue;
            const LONG read = RegQueryValueExA(ifaceHandle, value.name, nullptr, nullptr,
                                               reinterpret_cast<BYTE *>(instance), &size);
            RegCloseKey(ifaceHandle);
            if (read != ERROR_SUCCESS)
                continue;
            std::string device = RawRow("enum-key");
            const size_t at = device.find("%Instance%");
            if (at != std::string::npos)
                DeleteTree(device.replace(at, std::strlen("%Instance%"), instance));
        }
        DeleteTree(iface);
    }
    RegCloseKey(handle);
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
        : vid_(vid), pid_(pid), serial_(serial) {
        attached_ = true;
        for (const auto &value : printer_attachment::kValues) {
            std::string key = Fill(printer::AsGiven(value.key));
            if (std::strcmp(value.subkey, ".") != 0)
                key += std::string("\\") + value.subkey;
            const std::string data = Fill(value.data);
            if (std::strcmp(value.type, "dword") == 0) {
                const DWORD number = std::strtoul(data.c_str(), nullptr, 10);
                attached_ =
                    attached_ && SetValue(key, value.name, REG_DWORD, &number, sizeof number);
            } else {
                attached_ = attached_ && SetValue(key, value.name, REG_SZ, data.c_str(),
                                                  static_cast<DWORD>(data.size() + 1));
            }
        }
    }
    ~AttachedPrinter() {
        for (const auto &value : printer_attachment::kValues)
            printer::DeleteTree(Fill(printer::AsGiven(value.key)));
    }
    AttachedPrinter(const AttachedPrinter &) = delete;
    AttachedPrinter &operator=(const AttachedPrinter &) = delete;

    bool Attached() const {
        return attached_;
    }
    // The path SetupAPI reports, which the pipe names are appended to.
    std::string DevicePath() const {
        return "\\\\?\\" + Fill("%Link%");
    }

  private:
    std::string Fill(const std::string &text) const {
        return printer::Fill(text, vid_, pid_, serial_);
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

    std::string vid_;
    std::string pid_;
    std::string serial_;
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
