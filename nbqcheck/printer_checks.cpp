// What NBQ would find of the printer: every present USB printer interface
// with its vendor, the one nbq.exe would take (the first whose path passes
// link/'s vendor rule, in the order SetupAPI lists them, as the link walks
// them), printers of a supported vendor that have no USB printer interface
// (bound to IPP over USB, or to no printer driver at all: NBQ cannot see
// them), and whether the printer can be opened now the way nbq.exe opens
// it, for itself alone.
//
// A device path's instance segment is the printer's USB serial number on
// most printers, so the report shows paths without it (the vendor and
// product ids and the interface class stay), and the functions of one
// device are taken together by those ids.
#include "nbqcheck/checks.h"

#include "link/vendor_match.h"
#include "nbqcheck/nbq_texts.h"

#include <setupapi.h>

namespace {

const GUID kUsbPrint = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
const wchar_t kUsbPrintText[] = L"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
// GUID_DEVINTERFACE_IPPUSB_PRINT of usbprint.h (Windows 10 and later).
const GUID kIppUsbPrint = {
    0xF2F40381, 0xF46D, 0x4E51, {0xBC, 0xE7, 0x62, 0xDE, 0x6C, 0xF2, 0xD0, 0x98}};

// nbq.exe asks for a device path in a 260-byte detail record
// (link/printer_link.cpp): 255 bytes and the NUL fit. A longer path fails
// that query, and nbq.exe's walk ends there.
const size_t kLinkLongestPath = 255;

struct Interface {
    std::wstring path;     // as the system reports it
    std::wstring instance; // the device's instance id
    bool supported;        // link/'s rule on the path as nbq.exe gets it
    bool fits;             // in nbq.exe's detail record
    bool reached;          // nbq.exe's walk gets this far
};

// Device paths and instance ids are ASCII but for a serial number now and
// then; only ASCII letters change case here, as they do for the ids read.
std::wstring AsciiLower(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'A' && c <= L'Z')
            c = (wchar_t)(c - L'A' + L'a');
    return text;
}

std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z')
            c = (wchar_t)(c - L'a' + L'A');
    return text;
}

std::wstring Widened(const char *ascii) {
    std::wstring text;
    for (; *ascii; ++ascii)
        text.push_back((wchar_t)(unsigned char)*ascii);
    return text;
}

// The four hex digits after "vid_" or "pid_" in a path or an instance id
// (any case), upper case.
std::wstring IdOf(const std::wstring &name, const wchar_t *field) {
    std::wstring lower = AsciiLower(name);
    size_t at = lower.find(field);
    return at == std::wstring::npos ? L"" : AsciiUpper(lower.substr(at + 4, 4));
}

// The vendor's name when its id is one of link/'s, else empty.
std::wstring VendorName(const std::wstring &name) {
    std::wstring id = L"vid_" + AsciiLower(IdOf(name, L"vid_"));
    for (int i = 0; i < kSupportedVendorCount; ++i)
        if (id == Widened(supportedVendorIds[i]))
            return Widened(supportedVendorNames[i]);
    return L"";
}

// "Samsung, Xerox, HP": the vendors link/ supports.
std::wstring SupportedVendorList() {
    std::wstring list;
    for (int i = 0; i < kSupportedVendorCount; ++i)
        list += (i ? L", " : L"") + Widened(supportedVendorNames[i]);
    return list;
}

// "VID_xxxx&PID_yyyy", which every function of one device shares.
std::wstring DeviceKey(const std::wstring &name) {
    return L"VID_" + IdOf(name, L"vid_") + L"&PID_" + IdOf(name, L"pid_");
}

std::wstring Described(const std::wstring &name) {
    std::wstring vendor = VendorName(name);
    return L"VID " + IdOf(name, L"vid_") + L" PID " + IdOf(name, L"pid_") +
           (vendor.empty() ? L"" : L" (" + vendor + L")");
}

// A device path without its instance segment: "\\?\usb#vid_04e8&pid_3301#…#{class}".
std::wstring Private(const std::wstring &path) {
    size_t first = path.find(L'#');
    size_t second = first == std::wstring::npos ? first : path.find(L'#', first + 1);
    size_t last = path.rfind(L'#');
    if (second == std::wstring::npos || last == second)
        return path;
    return path.substr(0, second + 1) + L"…" + path.substr(last);
}

// Link/'s rule applied to the path as nbq.exe gets it: through SetupAPI's
// ANSI call, in the system's code page. False with *fits when the path does
// not fit nbq.exe's detail record.
bool SupportedPath(Report *report, const std::wstring &path, bool *fits) {
    *fits = true;
    int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(size > 0 ? (size_t)size : 1, '\0');
    if (size <= 0 ||
        !WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, &ansi[0], size, nullptr, nullptr)) {
        AddFailedCall(report, L"WideCharToMultiByte", GetLastError(),
                      L"путь " + Private(path) + L" в кодовой странице не проверен",
                      L"the path " + Private(path) + L" was not checked in the code page");
        return false;
    }
    *fits = (size_t)size - 1 <= kLinkLongestPath;
    return IsSupportedDevicePath(ansi.c_str());
}

void DestroyList(Report *report, HDEVINFO set) {
    if (!SetupDiDestroyDeviceInfoList(set))
        AddFailedCall(report, L"SetupDiDestroyDeviceInfoList", GetLastError(),
                      L"список устройств не освобождён", L"a device list was not freed");
}

// The present interfaces of a class in SetupAPI's order. False when they
// could not be listed (the line that says so is in the report).
bool Interfaces(Report *report, const GUID &guid, const wchar_t *what, const wchar_t *whatEnglish,
                std::vector<Interface> *found) {
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        AddFailedCall(report, L"SetupDiGetClassDevsW", GetLastError(),
                      std::wstring(what) + L" не перечислены",
                      std::wstring(whatEnglish) + L" could not be listed");
        return false;
    }
    bool whole = true, reached = true;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS) {
                AddFailedCall(report, L"SetupDiEnumDeviceInterfaces", error,
                              std::wstring(what) + L" после " + Number(index) + L"-го не проверены",
                              std::wstring(whatEnglish) + L" after the first " + Number(index) +
                                  L" were not checked");
                whole = false;
            }
            break;
        }
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            BYTE room[2048];
        } buffer = {};
        buffer.detail.cbSize = sizeof buffer.detail;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, &buffer.detail, sizeof buffer, nullptr,
                                              &device)) {
            AddFailedCall(report, L"SetupDiGetDeviceInterfaceDetailW", GetLastError(),
                          std::wstring(what) + L" начиная с " + Number(index + 1) +
                              L"-го не проверены",
                          std::wstring(whatEnglish) + L" from number " + Number(index + 1) +
                              L" on were not checked");
            whole = false;
            break;
        }
        wchar_t instance[512] = L"";
        if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr)) {
            AddFailedCall(report, L"SetupDiGetDeviceInstanceIdW", GetLastError(),
                          L"устройство интерфейса " + Private(buffer.detail.DevicePath) +
                              L" не определено",
                          L"the device of the interface " + Private(buffer.detail.DevicePath) +
                              L" is not known");
            instance[0] = L'\0';
        }
        bool fits = true;
        bool supported = SupportedPath(report, buffer.detail.DevicePath, &fits);
        reached = reached && fits;
        found->push_back({buffer.detail.DevicePath, instance, supported, fits, reached});
    }
    DestroyList(report, set);
    return whole;
}

// A function of a present USB device whose vendor is a supported one.
struct UsbFunction {
    std::wstring key;  // VID_xxxx&PID_yyyy
    bool printerClass; // a compatible id of USB interface class 07
};

// Whether a REG_MULTI_SZ list of compatible ids names USB class 07, the
// printer class ("USB\Class_07", "USB\Class_07&SubClass_01", ...). The USB
// bus driver derives these ids from the device's descriptors on every
// Windows since 2000, whatever driver is installed or missing.
bool NamesPrinterClass(const wchar_t *ids, size_t count) {
    const std::wstring printer = L"USB\\CLASS_07";
    for (size_t at = 0; at < count && ids[at];) {
        std::wstring id = AsciiUpper(ids + at);
        if (id.compare(0, printer.size(), printer) == 0 &&
            (id.size() == printer.size() || id[printer.size()] == L'&'))
            return true;
        at += id.size() + 1;
    }
    return false;
}

// The functions of present USB devices of a supported vendor: the device
// path an interface of theirs would have passes link/'s rule.
std::vector<UsbFunction> SupportedUsbFunctions(Report *report) {
    std::vector<UsbFunction> found;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        AddFailedCall(report, L"SetupDiGetClassDevsW", GetLastError(),
                      L"USB-устройства без интерфейса принтера не проверены",
                      L"USB devices without a printer interface were not checked");
        return found;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS)
                AddFailedCall(report, L"SetupDiEnumDeviceInfo", error,
                              L"USB-устройства после " + Number(index) + L"-го не проверены",
                              L"USB devices after the first " + Number(index) +
                                  L" were not checked");
            break;
        }
        wchar_t instance[512] = L"";
        if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr)) {
            AddFailedCall(report, L"SetupDiGetDeviceInstanceIdW", GetLastError(),
                          L"USB-устройство № " + Number(index + 1) + L" не проверено",
                          L"USB device number " + Number(index + 1) + L" was not checked");
            continue;
        }
        // The path a printer interface of this function would have.
        std::wstring path = AsciiLower(instance);
        for (wchar_t &c : path)
            if (c == L'\\')
                c = L'#';
        bool fits = true;
        if (!SupportedPath(report, L"\\\\?\\" + path + L"#" + kUsbPrintText, &fits))
            continue;
        wchar_t ids[1024] = L"";
        DWORD type = 0;
        bool printerClass = false;
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_COMPATIBLEIDS, &type,
                                              reinterpret_cast<BYTE *>(ids), sizeof ids - 4,
                                              nullptr))
            printerClass = type == REG_MULTI_SZ && NamesPrinterClass(ids, 1024);
        else if (GetLastError() != ERROR_INVALID_DATA) // ERROR_INVALID_DATA: it has none
            AddFailedCall(report, L"SetupDiGetDeviceRegistryPropertyW", GetLastError(),
                          L"класс USB-устройства " + Described(instance) + L" не проверен",
                          L"the class of the USB device " + Described(instance) +
                              L" was not checked");
        found.push_back({DeviceKey(instance), printerClass});
    }
    DestroyList(report, set);
    return found;
}

bool HasDevice(const std::vector<Interface> &interfaces, const std::wstring &key) {
    for (const Interface &i : interfaces)
        if (DeviceKey(i.instance) == key || DeviceKey(i.path) == key)
            return true;
    return false;
}

// A printer of a supported vendor that NBQ cannot see: a device of the USB
// printer class with no USB printer interface. Other devices of the same
// vendors (phones, disks, mice) are no printers and not named.
void CheckHiddenPrinters(Report *report, const std::vector<Interface> &printers) {
    std::vector<Interface> ipp;
    Interfaces(report, kIppUsbPrint, L"интерфейсы IPP over USB", L"the IPP over USB interfaces",
               &ipp);
    std::vector<UsbFunction> functions = SupportedUsbFunctions(report);
    std::vector<std::wstring> reported;
    for (const UsbFunction &function : functions) {
        bool printer = false, said = false;
        for (const UsbFunction &f : functions)
            printer = printer || (f.key == function.key && f.printerClass);
        for (const std::wstring &r : reported)
            said = said || r == function.key;
        if (!printer || said || HasDevice(printers, function.key))
            continue;
        reported.push_back(function.key);
        bool viaIpp = HasDevice(ipp, function.key);
        Add(report, Outcome::Fail,
            L"USB-принтер " + Described(function.key) +
                (viaIpp ? L" подключён через IPP over USB" : L" не имеет интерфейса принтера") +
                L": NBQ его не видит и покажет окно сбоя. Что сделать: " +
                (viaIpp ? L"прочитать принтер на другом компьютере."
                        : L"установить драйвер принтера производителя."),
            L"USB printer " + Described(function.key) +
                (viaIpp ? L" is bound to IPP over USB" : L" has no printer interface") +
                L": NBQ cannot see it and shows the failure box. To do: " +
                (viaIpp ? L"read the printer on another computer."
                        : L"install the vendor's printer driver."));
    }
}

// Opens both pipes as nbq.exe does, share mode 0, and closes them at once.
void CheckOpen(Report *report, const std::wstring &path) {
    const wchar_t *pipes[] = {L"\\PIPE00", L"\\PIPE01"};
    for (const wchar_t *pipe : pipes) {
        std::wstring name = path + pipe;
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (!CloseHandle(file))
                AddFailedCall(report, L"CloseHandle", GetLastError(),
                              std::wstring(pipe + 1) + L" принтера, возможно, остался открыт",
                              L"the printer's " + std::wstring(pipe + 1) + L" may be left open");
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            Add(report, Outcome::Fail,
                L"Принтер сейчас занят другой программой (нарушение совместного доступа к " +
                    std::wstring(pipe + 1) + L"): NBQ покажет " + Quoted(kNbqFailed) +
                    L", потому что открывает принтер только для себя. Что сделать: закрыть монитор "
                    L"состояния производителя и дождаться конца "
                    L"печати, затем повторить.",
                L"The printer is held by another program now (sharing violation on " +
                    std::wstring(pipe + 1) + L"): NBQ shows " + InQuotes(kNbqFailed) +
                    L" because it opens the printer for itself alone. To do: close the vendor's "
                    L"status monitor, let printing finish, try again.");
        else
            Add(report, Outcome::Fail,
                L"Принтер не открывается (" + std::wstring(pipe + 1) + L", ошибка " +
                    Number(error) +
                    L"): NBQ покажет окно сбоя. Что сделать: переподключить "
                    L"кабель, проверить драйвер в диспетчере устройств.",
                L"The printer cannot be opened (" + std::wstring(pipe + 1) + L", error " +
                    Number(error) +
                    L"): NBQ shows the failure box. To do: reconnect the cable, "
                    L"check the driver in Device Manager.");
        return;
    }
    Add(report, Outcome::Pass, L"Принтер открывается сейчас так, как его открывает NBQ.",
        L"The printer opens now the way NBQ opens it.");
}

// Two or more printers NBQ could take: it takes one of them by the order
// Windows lists them in, which the user does not see, so the report names
// them and that one, and asks to leave only the one meant.
void CheckSeveral(Report *report, const std::vector<Interface> &printers, const Interface *taken) {
    std::wstring list;
    unsigned long count = 0, takenNumber = 0;
    for (const Interface &i : printers) {
        if (!i.supported || !i.reached)
            continue;
        ++count;
        if (&i == taken)
            takenNumber = count;
        list += (count > 1 ? L"; " : L"") + Number(count) + L". " + Described(i.path);
    }
    if (count < 2)
        return;
    std::wstring russianTaken =
        taken ? L"NBQ возьмёт № " + Number(takenNumber) : L"NBQ не возьмёт ни одного";
    std::wstring englishTaken = taken ? L"NBQ takes no. " + Number(takenNumber) : L"NBQ takes none";
    Add(report, Outcome::Info,
        L"Подключено принтеров, которые NBQ может взять: " + Number(count) + L" (" + list + L"). " +
            russianTaken +
            L", первый в порядке Windows. Что сделать: отключить остальные, чтобы NBQ "
            L"прочитал нужный.",
        L"Printers NBQ could take are attached: " + Number(count) + L" (" + list + L"). " +
            englishTaken +
            L", the first in Windows' order. To do: unplug the others so that NBQ reads the one "
            L"meant.");
}

} // namespace

bool CheckPrinters(Report *report) {
    std::vector<Interface> printers;
    if (!Interfaces(report, kUsbPrint, L"USB-принтеры", L"the USB printers", &printers) &&
        printers.empty()) {
        Add(report, Outcome::Fail,
            L"Принтеры не перечислены (строка выше): какой принтер возьмёт NBQ, неизвестно; "
            L"проверено поведение без принтера.",
            L"The printers could not be listed (the line above): which printer NBQ takes is not "
            L"known; the behaviour without a printer is checked.");
        return false;
    }
    const Interface *taken = nullptr, *stop = nullptr;
    for (const Interface &i : printers) {
        if (i.supported && i.reached && !taken)
            taken = &i;
        Add(report, Outcome::Info,
            L"USB-принтер: " + Described(i.path) +
                (i.supported ? L", поддерживается" : L", производитель не поддерживается") + L": " +
                Private(i.path),
            L"USB printer interface: " + Described(i.path) +
                (i.supported ? L", supported" : L", vendor not supported") + L": " +
                Private(i.path));
        if (!i.fits && !stop)
            stop = &i;
    }
    // nbq.exe's walk ends at the first path it cannot be given. The
    // registry keeps a key name to 255 characters, so only a path whose
    // characters take more bytes in the code page than that gets here.
    if (stop)
        Add(report, Outcome::Info,
            L"Путь интерфейса " + Described(stop->path) + L" длиннее " + Number(kLinkLongestPath) +
                L" байт в кодовой странице: поиск NBQ на нём останавливается, принтеры после "
                L"него NBQ не возьмёт.",
            L"The path of the interface " + Described(stop->path) + L" is longer than " +
                Number(kLinkLongestPath) +
                L" bytes in the code page: NBQ's search stops at it and takes no printer listed "
                L"after it.");
    CheckHiddenPrinters(report, printers);
    CheckSeveral(report, printers, taken);
    if (!taken) {
        Add(report, Outcome::Info,
            L"Принтера поддерживаемого производителя (" + SupportedVendorList() +
                L") не найдено: NBQ покажет окно сбоя; проверено поведение без принтера.",
            L"No printer of a supported vendor (" + SupportedVendorList() +
                L") found: NBQ shows the failure box; the behaviour without a printer is "
                L"checked.");
        return false;
    }
    Add(report, Outcome::Info,
        L"NBQ возьмёт: " + Described(taken->path) + L", " + Private(taken->path),
        L"NBQ takes: " + Described(taken->path) + L", " + Private(taken->path));
    CheckOpen(report, taken->path);
    return true;
}
