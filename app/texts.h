// Every text the program shows. Sources are UTF-8; the Windows build
// compiles them to Windows-1251 (-fexec-charset=CP1251), the code page of
// the ANSI calls that display them.
#pragma once

#define NBQ_TEXT_READING "Чтение данных из принтера..."
#define NBQ_TEXT_DONE "Получение данных выполнено."
#define NBQ_TEXT_FAILED "Сбой операции получения данных или модель не поддерживается."
#define NBQ_TEXT_START_FAILED "Сбой при запуске."
#define NBQ_TEXT_CAPTION "NBQ"

// A text above as a wide literal, for the calls that take Unicode (the
// start's boxes, nbq-check's copy of what nbq.exe shows): the same
// characters, whatever the code page.
#define NBQ_WIDE_(text) L##text
#define NBQ_WIDE(text) NBQ_WIDE_(text)

// The boxes of a start that cannot go on (winshared/hardened_start.h): a
// file beside the program that would replace system DLLs, between the
// first two; a system DLL, its function and the system's error code
// between the next ones.
#define NBQ_TEXT_PLANTED_BEFORE "Рядом с программой лежит «"
#define NBQ_TEXT_PLANTED_AFTER                                                                   \
    "». Через этот файл в программу подгружаются чужие библиотеки вместо системных. Удалите "   \
    "его и запустите программу снова."
#define NBQ_TEXT_DLL_BEFORE "Программа не запустилась: системная библиотека "
#define NBQ_TEXT_FUNCTION_BEFORE ", функция "
#define NBQ_TEXT_CODE_BEFORE ", код ошибки "
#define NBQ_TEXT_DLL_AFTER "."
#define NBQ_TEXT_NO_FUNCTION "— (библиотека не загрузилась)"
#define NBQ_TEXT_DIALOG_FAILED "Программа не запустилась: окно не создано"
