// What NBQ would find of the printer: every present USB printer interface
// with its vendor, the one nbq.exe would take (the first of a supported
// vendor, in the order SetupAPI lists them, as the link walks them),
// supported-vendor USB devices that have no USB printer interface (bound to
// IPP over USB, or to no printer driver at all: NBQ cannot see them), and
// whether the printer can be opened now the way nbq.exe opens it, for
// itself alone.
#include "nbqcheck/checks.h"

#include <setupapi.h>

namespace {

const GUID kUsbPrint = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
// GUID_DEVINTERFACE_IPPUSB_PRINT of usbprint.h (Windows 10 and later).
const GUID kIppUsbPrint = {
    0xF2F40381, 0xF46D, 0x4E51, {0xBC, 0xE7, 0x62, 0xDE, 0x6C, 0xF2, 0xD0, 0x98}};

struct Vendor {
    const wchar_t *id; // as device paths write it
    const wchar_t *name;
};
const Vendor kSupported[] = {{L"04e8", L"Samsung"}, {L"0924", L"Xerox"}, {L"03f0", L"HP"}};

struct Interface {
    std::wstring path;     // lower case, as the system reports it
    std::wstring instance; // the device's instance id, upper case
};

std::wstring Lower(std::wstring text) {
    CharLowerBuffW(&text[0], (DWORD)text.size());
    return text;
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(&text[0], (DWORD)text.size());
    return text;
}

// The four hex digits after "vid_" in a path or an instance id (any case).
std::wstring VendorOf(const std::wstring &name) {
    std::wstring lower = Lower(name);
    size_t at = lower.find(L"vid_");
    return at == std::wstring::npos ? L"" : lower.substr(at + 4, 4);
}

std::wstring ProductOf(const std::wstring &name) {
    std::wstring lower = Lower(name);
    size_t at = lower.find(L"pid_");
    return at == std::wstring::npos ? L"" : lower.substr(at + 4, 4);
}

const Vendor *Supported(const std::wstring &vendor) {
    for (const Vendor &v : kSupported)
        if (vendor == v.id)
            return &v;
    return nullptr;
}

// "VID_xxxx&PID_yyyy", which every function of one device shares.
std::wstring DeviceKey(const std::wstring &name) {
    return L"VID_" + Upper(VendorOf(name)) + L"&PID_" + Upper(ProductOf(name));
}

std::vector<Interface> Interfaces(const GUID &guid) {
    std::vector<Interface> found;
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data))
            break;
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            BYTE room[2048];
        } buffer = {};
        buffer.detail.cbSize = sizeof buffer.detail;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, &buffer.detail, sizeof buffer, nullptr,
                                              &device))
            break; // nbq.exe's walk ends here too
        wchar_t instance[512] = L"";
        SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr);
        found.push_back({buffer.detail.DevicePath, Upper(instance)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The instance ids of present USB devices of a supported vendor.
std::vector<std::wstring> SupportedUsbDevices() {
    std::vector<std::wstring> found;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        wchar_t instance[512] = L"";
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr) &&
            Supported(VendorOf(instance)))
            found.push_back(Upper(instance));
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

bool HasDevice(const std::vector<Interface> &interfaces, const std::wstring &key) {
    for (const Interface &i : interfaces)
        if (DeviceKey(i.instance) == key || DeviceKey(i.path) == key)
            return true;
    return false;
}

std::wstring Described(const std::wstring &name) {
    const Vendor *vendor = Supported(VendorOf(name));
    return L"VID " + Upper(VendorOf(name)) + L" PID " + Upper(ProductOf(name)) +
           (vendor ? L" (" + std::wstring(vendor->name) + L")" : L"");
}

// Opens both pipes as nbq.exe does, share mode 0, and closes them at once.
void CheckOpen(Report *report, const std::wstring &path) {
    const wchar_t *pipes[] = {L"\\PIPE00", L"\\PIPE01"};
    for (const wchar_t *pipe : pipes) {
        std::wstring name = path + pipe;
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            Add(report, Outcome::Fail,
                L"Принтер сейчас занят другой программой (нарушение совместного доступа к " +
                    std::wstring(pipe + 1) +
                    L"): NBQ покажет «Сбой операции получения данных или модель не "
                    L"поддерживается.», потому что открывает принтер только для себя. Что "
                    L"сделать: закрыть монитор состояния производителя и дождаться конца "
                    L"печати, затем повторить.",
                L"The printer is held by another program now (sharing violation on " +
                    std::wstring(pipe + 1) +
                    L"): NBQ shows \"Сбой операции получения данных или модель не "
                    L"поддерживается.\" because it opens the printer for itself alone. To do: "
                    L"close the vendor's status monitor, let printing finish, try again.");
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

} // namespace

bool CheckPrinters(Report *report) {
    std::vector<Interface> printers = Interfaces(kUsbPrint);
    const Interface *taken = nullptr;
    for (const Interface &i : printers) {
        bool supported = Supported(VendorOf(i.path)) != nullptr;
        if (supported && !taken)
            taken = &i;
        Add(report, Outcome::Info,
            L"USB-принтер: " + Described(i.path) +
                (supported ? L", поддерживается" : L", производитель не поддерживается") + L": " +
                i.path,
            L"USB printer interface: " + Described(i.path) +
                (supported ? L", supported" : L", vendor not supported") + L": " + i.path);
    }
    std::vector<Interface> ipp = Interfaces(kIppUsbPrint);
    std::vector<std::wstring> reported;
    for (const std::wstring &device : SupportedUsbDevices()) {
        std::wstring key = DeviceKey(device);
        bool said = false;
        for (const std::wstring &r : reported)
            said = said || r == key;
        if (said || HasDevice(printers, key))
            continue;
        reported.push_back(key);
        bool viaIpp = HasDevice(ipp, key);
        Add(report, Outcome::Fail,
            L"USB-устройство " + Described(device) +
                (viaIpp ? L" подключено через IPP over USB" : L" не имеет интерфейса принтера") +
                L": NBQ его не видит и покажет окно сбоя. Что сделать: " +
                (viaIpp ? L"установить для него драйвер производителя (USB-принтер) вместо "
                          L"IPP-класса."
                        : L"установить драйвер принтера производителя."),
            L"USB device " + Described(device) +
                (viaIpp ? L" is bound to IPP over USB" : L" has no printer interface") +
                L": NBQ cannot see it and shows the failure box. To do: " +
                (viaIpp ? L"install the vendor's USB printer driver for it instead of the IPP "
                          L"class."
                        : L"install the vendor's printer driver."));
    }
    if (!taken) {
        Add(report, Outcome::Info,
            L"Принтера поддерживаемого производителя (Samsung, Xerox, HP) не найдено: NBQ "
            L"покажет окно сбоя; проверено поведение без принтера.",
            L"No printer of a supported vendor (Samsung, Xerox, HP) found: NBQ shows the failure "
            L"box; the behaviour without a printer is checked.");
        return false;
    }
    Add(report, Outcome::Info, L"NBQ возьмёт: " + Described(taken->path) + L", " + taken->path,
        L"NBQ takes: " + Described(taken->path) + L", " + taken->path);
    CheckOpen(report, taken->path);
    return true;
}
