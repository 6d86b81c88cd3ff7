// Every text the program shows. Sources are UTF-8; the Windows build
// compiles them to Windows-1251 (-fexec-charset=CP1251), the code page of
// the ANSI calls that display them.
#pragma once

#define NBQ_TEXT_READING "Чтение данных из принтера..."
#define NBQ_TEXT_DONE "Получение данных выполнено."
#define NBQ_TEXT_FAILED "Сбой операции получения данных или модель не поддерживается."
#define NBQ_TEXT_START_FAILED "Сбой при запуске."
#define NBQ_TEXT_CAPTION "NBQ"
