// The clickable logo at the top of the main dialog. The mask is built once at
// initialisation with two raster transfers, so each paint costs one memory
// context and two block transfers and no per-pixel work of our own. The hot
// rectangle is exactly the painted one; a logo that cannot be loaded is
// treated as empty (0 x 0): nothing is drawn and nothing is hot.
#include "ui/logo.h"

#include "app/main_view.h"

#include <shellapi.h>

HBITMAP logoBitmap = nullptr;
HBITMAP logoMask = nullptr;
int32_t logoWidth = 0;
int32_t logoHeight = 0;
HCURSOR handCursor = nullptr;
HCURSOR arrowCursor = nullptr;
bool logoHot = false;
// The same address the dialog caption shows.
const char supplierPageAddress[] = "https://nbq-service.example/";

namespace {
// Client coordinates of the logo's top left corner, in pixels.
const int kLogoX = 98;
const int kLogoY = 0;
const COLORREF kKeyColour = 0xFFFFFF;
} // namespace

void LoadLogo() {
    logoBitmap = LoadBitmapA(appInstance, MAKEINTRESOURCEA(IDB_LOGO));
    logoMask = MakeLogoMask(logoBitmap, kKeyColour);
    if (logoMask == nullptr) {
        logoWidth = 0;
        logoHeight = 0;
    }
    handCursor = LoadCursorA(nullptr, IDC_HAND);
    arrowCursor = LoadCursorA(nullptr, IDC_ARROW);
}

HBITMAP MakeLogoMask(HBITMAP bitmap, COLORREF keyColour) {
    BITMAP description;
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof description, &description) == 0)
        return nullptr;
    int w = description.bmWidth;
    int h = description.bmHeight;
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    if (mask == nullptr)
        return nullptr;
    HDC logoContext = CreateCompatibleDC(nullptr);
    HDC maskContext = CreateCompatibleDC(nullptr);
    if (logoContext == nullptr || maskContext == nullptr) {
        if (logoContext != nullptr)
            DeleteDC(logoContext);
        if (maskContext != nullptr)
            DeleteDC(maskContext);
        DeleteObject(mask);
        return nullptr;
    }
    logoWidth = w;
    logoHeight = h;
    SelectObject(logoContext, bitmap);
    SelectObject(maskContext, mask);
    // Colour to monochrome: pixels equal to the background colour become 1.
    SetBkColor(logoContext, keyColour);
    BitBlt(maskContext, 0, 0, w, h, logoContext, 0, 0, SRCCOPY);
    // Monochrome to colour: 1 becomes the key colour, 0 black; the exclusive
    // or turns key-coloured pixels black and leaves every other pixel alone,
    // so the later SRCPAINT adds nothing where the logo is see-through.
    BitBlt(logoContext, 0, 0, w, h, maskContext, 0, 0, SRCINVERT);
    // Both bitmaps stay in use for the life of the process, so the contexts'
    // original bitmaps are not selected back.
    DeleteDC(logoContext);
    DeleteDC(maskContext);
    return mask;
}

BOOL OnPaint(HWND dialog) {
    PAINTSTRUCT paint;
    HDC target = BeginPaint(dialog, &paint);
    if (logoMask != nullptr && logoWidth > 0 && logoHeight > 0) {
        HDC source = CreateCompatibleDC(target);
        // The paint context keeps its default colours (black text, white
        // background): mask 1 keeps the background pixel, mask 0 clears it.
        SelectObject(source, logoMask);
        BitBlt(target, kLogoX, kLogoY, logoWidth, logoHeight, source, 0, 0, SRCAND);
        SelectObject(source, logoBitmap);
        BitBlt(target, kLogoX, kLogoY, logoWidth, logoHeight, source, 0, 0, SRCPAINT);
        DeleteDC(source);
    }
    EndPaint(dialog, &paint);
    return TRUE;
}

BOOL OnMouseMove(LPARAM lParam) {
    // Client coordinates are signed: left of or above the client area they
    // arrive as negative numbers.
    int x = static_cast<int16_t>(LOWORD(lParam));
    int y = static_cast<int16_t>(HIWORD(lParam));
    logoHot = x >= kLogoX && x < kLogoX + logoWidth && y >= kLogoY && y < kLogoY + logoHeight;
    return TRUE;
}

BOOL OnNcMouseMove() {
    logoHot = false;
    return TRUE;
}

BOOL OnSetCursor() {
    SetCursor(logoHot ? handCursor : arrowCursor);
    return TRUE;
}

BOOL OnLButtonDown() {
    if (logoHot)
        ShellExecuteA(nullptr, "open", supplierPageAddress, nullptr, nullptr, SW_SHOWNORMAL);
    return TRUE;
}
