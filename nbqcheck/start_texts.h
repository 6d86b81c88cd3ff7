// What nbq-check's start says when it cannot go on
// (winshared/hardened_start.h), in Russian and in English like its report.
#pragma once

#include "winshared/hardened_start.h"

const StartTexts kCheckStartTexts = {
    L"nbq-check",
    L"Рядом с программой лежит «",
    L"». Через этот файл в программу подгружаются чужие библиотеки вместо системных. "
    L"Удалите его и запустите программу снова.\n\n"
    L"A file beside the program (named above) makes it load other DLLs in place of the "
    L"system's. Delete it and start the program again.",
    L"Программа не запустилась / The program did not start: системная библиотека / system DLL ",
    L", функция / function ",
    L", код ошибки / error code ",
    L".",
    L"— (библиотека не загрузилась / the DLL did not load)",
};
