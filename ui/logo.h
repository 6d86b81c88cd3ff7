// The clickable logo at the top of the main dialog: drawn with its pure white
// pixels transparent, hand pointer over its rectangle, a left click opens the
// supplier's web page.
#pragma once
#include <windows.h>

#include <cstdint>

extern HBITMAP logoBitmap;
extern HBITMAP logoMask;
extern int32_t logoWidth;
extern int32_t logoHeight;
extern HCURSOR handCursor;
extern HCURSOR arrowCursor;
extern bool logoHot;
extern const char supplierPageAddress[];

void LoadLogo();
HBITMAP MakeLogoMask(HBITMAP bitmap, COLORREF keyColour);
BOOL OnPaint(HWND dialog);
BOOL OnSetCursor();
BOOL OnMouseMove(LPARAM lParam);
BOOL OnNcMouseMove();
BOOL OnLButtonDown();
