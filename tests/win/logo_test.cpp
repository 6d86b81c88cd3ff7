// The logo link on the real dialog: the hit test and pointer shape driven by
// mouse messages, clicks observed through the shell (the prefix's https
// handler is pointed at logo_recorder.exe for the run), and the masking
// checked by reading pixels back after a paint over a coloured window.
#include "app/main_view.h"
#include "tests/win/logo_recorder.h"
#include "ui/logo.h"
#include "ui/main_dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kHandlerKey[] = "https\\shell\\open\\command";
const char kWorkDir[] = "C:\\nbq-logo-test";
const std::string kRecordFile = std::string(kWorkDir) + "\\opened.txt";
const char kRecorderExe[] = "logo_recorder.exe";
const std::string kPageRecord = "\"https://nbq-service.example/\"";

HWND dialog = nullptr;
std::string savedHandler;
bool hadHandler = false;

std::string HandlerCommand() {
    char value[1024] = {};
    LONG size = sizeof value;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, kHandlerKey, value, &size) != ERROR_SUCCESS)
        return std::string();
    return value;
}

void SetHandlerCommand(const std::string &command) {
    RegSetValueA(HKEY_CLASSES_ROOT, kHandlerKey, REG_SZ, command.c_str(),
                 static_cast<DWORD>(command.size()));
}

LPARAM Point(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)),
                      static_cast<WORD>(static_cast<int16_t>(y)));
}

void MoveTo(int x, int y) {
    SendMessageA(dialog, WM_MOUSEMOVE, 0, Point(x, y));
}

// What the user sees: the pointer the dialog sets for a client-area request.
HCURSOR PointerShown() {
    SetCursor(nullptr);
    SendMessageA(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
}

std::vector<std::string> PagesOpened() {
    EXPECT_TRUE(WaitForProcessesToEnd(kRecorderExe)) << "the browser stand-in did not finish";
    return Records(kRecordFile);
}

class LogoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CreateDirectoryA(kWorkDir, nullptr);
        DeleteFileA(kRecordFile.c_str());
        SetEnvironmentVariableA("NBQ_RECORD_FILE", kRecordFile.c_str());
        savedHandler = HandlerCommand();
        hadHandler = !savedHandler.empty();
        SetHandlerCommand("\"" + RecorderPath() + "\" \"%1\"");
        // Keep the real pointer off the dialog: only the test's messages
        // should move it.
        SetCursorPos(0, 0);
        appInstance = GetModuleHandleA(nullptr);
        InitCommonControls();
        dialog = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                    MainDialogProc, 0);
    }
    static void TearDownTestSuite() {
        if (dialog != nullptr)
            DestroyWindow(dialog);
        if (hadHandler)
            SetHandlerCommand(savedHandler);
        else
            RegDeleteKeyA(HKEY_CLASSES_ROOT, kHandlerKey);
        DeleteFileA(kRecordFile.c_str());
    }
    void SetUp() override {
        ASSERT_NE(dialog, nullptr) << "dialog IDD_MAIN_DIALOG could not be created";
        ASSERT_TRUE(WaitForProcessesToEnd(kRecorderExe));
        DeleteFileA(kRecordFile.c_str());
    }
};

// Runs first, while the process has seen no mouse move at all.
TEST_F(LogoTest, BeforeAnyMoveTheArrowIsShownAndAClickOpensNothing) {
    EXPECT_FALSE(logoHot) << "expected the logo cold before any mouse move";
    EXPECT_EQ(PointerShown(), LoadCursorA(nullptr, IDC_ARROW)) << "expected the arrow pointer";
    SendMessageA(dialog, WM_LBUTTONDOWN, MK_LBUTTON, Point(300, 50));
    EXPECT_EQ(PagesOpened().size(), 0u) << "expected no page opened by a click before any move";
}

TEST_F(LogoTest, LogoIsTheRealBitmap) {
    EXPECT_EQ(logoWidth, 480);
    EXPECT_EQ(logoHeight, 99);
    EXPECT_NE(logoBitmap, nullptr);
    EXPECT_NE(logoMask, nullptr);
    EXPECT_EQ(handCursor, LoadCursorA(nullptr, IDC_HAND));
    EXPECT_EQ(arrowCursor, LoadCursorA(nullptr, IDC_ARROW));
}

struct PointerCase {
    const char *name;
    UINT message; // WM_MOUSEMOVE: client x, y; WM_NCMOUSEMOVE: screen x, y
    int x;
    int y;
    bool hot;
};

const PointerCase kPointerCases[] = {
    {"left of the logo", WM_MOUSEMOVE, 97, 50, false},
    {"first column", WM_MOUSEMOVE, 98, 50, true},
    {"last column", WM_MOUSEMOVE, 577, 50, true},
    {"right of the logo", WM_MOUSEMOVE, 578, 50, false},
    {"first row", WM_MOUSEMOVE, 300, 0, true},
    {"last row", WM_MOUSEMOVE, 300, 98, true},
    {"below the logo", WM_MOUSEMOVE, 300, 99, false},
    {"top left corner", WM_MOUSEMOVE, 98, 0, true},
    {"bottom right corner", WM_MOUSEMOVE, 577, 98, true},
    // Captured moves outside the client area arrive negative.
    {"above the client area", WM_MOUSEMOVE, 300, -1, false},
    {"left of the client area", WM_MOUSEMOVE, -1, 50, false},
    {"onto the caption", WM_NCMOUSEMOVE, 300, 5, false},
};

TEST_F(LogoTest, HitTestAndPointerFollowTheMouseMessages) {
    for (const PointerCase &c : kPointerCases) {
        SCOPED_TRACE(c.name);
        // Start from the opposite state, so every row has something to change.
        if (c.hot)
            MoveTo(700, 300);
        else
            MoveTo(300, 50);
        ASSERT_EQ(logoHot, !c.hot);
        SendMessageA(dialog, c.message, c.message == WM_NCMOUSEMOVE ? HTCAPTION : 0,
                     Point(c.x, c.y));
        EXPECT_EQ(logoHot, c.hot) << "at " << c.x << ", " << c.y;
        HCURSOR expected = LoadCursorA(nullptr, c.hot ? IDC_HAND : IDC_ARROW);
        EXPECT_EQ(PointerShown(), expected)
            << "expected the " << (c.hot ? "hand" : "arrow") << " pointer";
    }
}

struct ClickCase {
    const char *name;
    bool hot;
    UINT message;
    int count;
    size_t opened;
};

const ClickCase kClickCases[] = {
    {"one click on the logo", true, WM_LBUTTONDOWN, 1, 1},
    {"three clicks on the logo", true, WM_LBUTTONDOWN, 3, 3},
    {"click beside the logo", false, WM_LBUTTONDOWN, 1, 0},
    {"double-click message on the logo", true, WM_LBUTTONDBLCLK, 1, 0},
    {"right button on the logo", true, WM_RBUTTONDOWN, 1, 0},
};

TEST_F(LogoTest, ClicksOpenThePageOncePerButtonDownOnTheLogo) {
    for (const ClickCase &c : kClickCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitForProcessesToEnd(kRecorderExe));
        DeleteFileA(kRecordFile.c_str());
        MoveTo(c.hot ? 300 : 700, c.hot ? 50 : 300);
        for (int i = 0; i < c.count; ++i)
            SendMessageA(dialog, c.message, MK_LBUTTON, Point(300, 50));
        std::vector<std::string> opened = PagesOpened();
        ASSERT_EQ(opened.size(), c.opened) << "pages opened";
        for (const std::string &page : opened)
            EXPECT_EQ(page, kPageRecord) << "expected the supplier page, got " << page;
    }
}

// Leaves the dialog's logo variables as they were, whatever a test set.
struct LogoStateGuard {
    HBITMAP bitmap = logoBitmap;
    HBITMAP mask = logoMask;
    int32_t width = logoWidth;
    int32_t height = logoHeight;
    ~LogoStateGuard() {
        logoBitmap = bitmap;
        logoMask = mask;
        logoWidth = width;
        logoHeight = height;
    }
};

const COLORREF kBackground = RGB(0, 128, 128);

// A plain window with a coloured background that paints with OnPaint.
LRESULT CALLBACK PaintWithLogo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT)
        return OnPaint(window) ? 0 : 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreatePaintWindow() {
    static ATOM atom = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = PaintWithLogo;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = CreateSolidBrush(kBackground);
        wc.lpszClassName = "NbqLogoPaintTest";
        return RegisterClassA(&wc);
    }();
    if (atom == 0)
        return nullptr;
    RECT frame = {0, 0, 700, 160};
    AdjustWindowRect(&frame, WS_POPUP, FALSE);
    HWND window = CreateWindowA("NbqLogoPaintTest", "", WS_POPUP | WS_VISIBLE, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return window;
}

// The window's client area, painted now and copied into a memory bitmap, so
// pixels are read back exactly.
struct Capture {
    HDC context;
    HGDIOBJ previous;
};

Capture PaintAndCapture(HWND window, int width, int height) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    HDC screen = GetDC(window);
    Capture shot;
    shot.context = CreateCompatibleDC(screen);
    shot.previous = SelectObject(shot.context, CreateCompatibleBitmap(screen, width, height));
    BitBlt(shot.context, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
    return shot;
}

void DeleteCapture(const Capture &shot) {
    HGDIOBJ bitmap = SelectObject(shot.context, shot.previous);
    DeleteDC(shot.context);
    DeleteObject(bitmap);
}

std::string Hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X,%02X,%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// A bitmap of the screen's format, as LoadBitmapA makes it, from one row of
// 24-bit pixels.
HBITMAP MakeTestBitmap(const std::vector<COLORREF> &row, int rows) {
    int w = static_cast<int>(row.size());
    int stride = (w * 3 + 3) & ~3;
    std::vector<BYTE> bits(static_cast<size_t>(stride) * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE *p = &bits[static_cast<size_t>(y) * stride + x * 3];
            p[0] = GetBValue(row[x]);
            p[1] = GetGValue(row[x]);
            p[2] = GetRValue(row[x]);
        }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap =
        CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, bits.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

// Logo pixels around the key colours: exact white, white off by one in each
// channel, black (what see-through pixels become inside the logo), the
// background colour itself and a few others.
const COLORREF kLogoPixels[] = {
    RGB(255, 255, 255), RGB(254, 254, 254), RGB(0, 0, 0),       RGB(255, 0, 0),
    RGB(255, 255, 254), RGB(254, 255, 255), RGB(255, 254, 255), RGB(12, 200, 77),
    RGB(255, 255, 255), RGB(0, 128, 128),   RGB(128, 128, 128), RGB(254, 0, 0),
};

void CheckMaskAndPaint(COLORREF key) {
    SCOPED_TRACE("key colour " + Hex(key));
    LogoStateGuard guard;
    std::vector<COLORREF> row(std::begin(kLogoPixels), std::end(kLogoPixels));
    const int rows = 3;
    const int w = static_cast<int>(row.size());
    HBITMAP bitmap = MakeTestBitmap(row, rows);
    ASSERT_NE(bitmap, nullptr);
    HBITMAP mask = MakeLogoMask(bitmap, key);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(logoWidth, w);
    EXPECT_EQ(logoHeight, rows);

    // The mask is white exactly where the logo is see-through; the logo
    // itself keeps its colours except that see-through pixels turn black.
    HDC maskContext = CreateCompatibleDC(nullptr);
    HDC logoContext = CreateCompatibleDC(nullptr);
    HGDIOBJ oldMask = SelectObject(maskContext, mask);
    HGDIOBJ oldLogo = SelectObject(logoContext, bitmap);
    for (int x = 0; x < w; ++x) {
        SCOPED_TRACE("logo pixel " + Hex(row[x]));
        bool seeThrough = row[x] == key;
        COLORREF maskPixel = seeThrough ? RGB(255, 255, 255) : RGB(0, 0, 0);
        COLORREF logoPixel = seeThrough ? RGB(0, 0, 0) : row[x];
        for (int y = 0; y < rows; ++y) {
            EXPECT_EQ(Hex(GetPixel(maskContext, x, y)), Hex(maskPixel)) << "mask at row " << y;
            EXPECT_EQ(Hex(GetPixel(logoContext, x, y)), Hex(logoPixel)) << "logo at row " << y;
        }
    }
    SelectObject(maskContext, oldMask);
    SelectObject(logoContext, oldLogo);
    DeleteDC(maskContext);
    DeleteDC(logoContext);

    // Painted at (98, 0) over a coloured background.
    logoBitmap = bitmap;
    logoMask = mask;
    HWND window = CreatePaintWindow();
    ASSERT_NE(window, nullptr);
    Capture shot = PaintAndCapture(window, 700, 160);
    for (int x = 0; x < w; ++x) {
        SCOPED_TRACE("logo pixel " + Hex(row[x]));
        COLORREF expected = row[x] == key ? kBackground : row[x];
        for (int y = 0; y < rows; ++y)
            EXPECT_EQ(Hex(GetPixel(shot.context, 98 + x, y)), Hex(expected)) << "screen row " << y;
    }
    // Nothing drawn around the logo's rectangle.
    EXPECT_EQ(Hex(GetPixel(shot.context, 97, 0)), Hex(kBackground));
    EXPECT_EQ(Hex(GetPixel(shot.context, 98 + w, 0)), Hex(kBackground));
    EXPECT_EQ(Hex(GetPixel(shot.context, 98, rows)), Hex(kBackground));
    DeleteCapture(shot);
    DestroyWindow(window);
    DeleteObject(bitmap);
    DeleteObject(mask);
}

TEST_F(LogoTest, OnlyTheExactKeyColourIsSeeThroughAndOtherPixelsKeepTheirColour) {
    // White is the logo's key; red shows the key really is the argument.
    CheckMaskAndPaint(RGB(255, 255, 255));
    CheckMaskAndPaint(RGB(255, 0, 0));
}

TEST_F(LogoTest, TheAllWhiteLogoLeavesTheBackgroundUnchanged) {
    HWND window = CreatePaintWindow();
    ASSERT_NE(window, nullptr);
    Capture shot = PaintAndCapture(window, 700, 160);
    int changed = 0;
    COLORREF first = kBackground;
    for (int y = 0; y < 100; ++y)
        for (int x = 97; x < 579; ++x) {
            COLORREF pixel = GetPixel(shot.context, x, y);
            if (pixel != kBackground && changed++ == 0)
                first = pixel;
        }
    EXPECT_EQ(changed, 0) << "pixels of the white logo drawn over the background, first "
                          << Hex(first);
    DeleteCapture(shot);
    DestroyWindow(window);
}

TEST_F(LogoTest, ALogoThatCannotBeLoadedIsEmpty) {
    LogoStateGuard guard;
    HINSTANCE saved = appInstance;
    // A module without bitmap IDB_LOGO.
    appInstance = GetModuleHandleA("kernel32.dll");
    LoadLogo();
    appInstance = saved;
    EXPECT_EQ(logoMask, nullptr);
    EXPECT_EQ(logoWidth, 0);
    EXPECT_EQ(logoHeight, 0);
    for (const LPARAM at : {Point(98, 0), Point(300, 50), Point(0, 0)}) {
        SendMessageA(dialog, WM_MOUSEMOVE, 0, at);
        EXPECT_FALSE(logoHot) << "nothing is hot on an empty logo";
    }
    SendMessageA(dialog, WM_LBUTTONDOWN, MK_LBUTTON, Point(300, 50));
    EXPECT_EQ(PagesOpened().size(), 0u);
    // Painting an empty logo draws nothing and does not fail.
    HWND window = CreatePaintWindow();
    ASSERT_NE(window, nullptr);
    Capture shot = PaintAndCapture(window, 700, 160);
    EXPECT_EQ(Hex(GetPixel(shot.context, 98, 0)), Hex(kBackground));
    DeleteCapture(shot);
    DestroyWindow(window);
}

} // namespace
