// nbq.exe's texts as a Russian Windows shows them, in Unicode, for the
// check that reads the dialog back: a template or a runtime text that the
// system garbles (a code page without Cyrillic, a changed file) then
// differs from these. The runtime texts are nbq.exe's own macros as wide
// literals. The template's texts live only in resources/nbq.rc, which no C++
// can include, so they are copies; consistency.nbq_texts fails when one
// differs from nbq.rc and names this file.
#pragma once

#include "app/texts.h"
#include "winshared/nbq_dialog.h"

// The dialog's caption (template).
const wchar_t kNbqCaption[] = L"NBQ — системный отчёт принтера   https://nbq-service.example/";

// The controls' texts when the dialog opens (template), with what the
// report calls each control.
struct ControlText {
    int id;
    const wchar_t *russianName;
    const wchar_t *englishName;
    const wchar_t *text;
};

const ControlText kNbqControlTexts[] = {
    {IDC_INFO_GROUP, L"рамка", L"group box", L"Printer info"},
    {IDC_MODEL_LABEL, L"подпись", L"label", L"Модель:"},
    {IDC_SERIAL_LABEL, L"подпись", L"label", L"S/N:"},
    {IDC_VERSION_LABEL, L"подпись", L"label", L"Версия:"},
    {IDC_CRUM_LABEL, L"подпись", L"label", L"CRUM:"},
    {IDC_GET_DATA_BUTTON, L"кнопка", L"button", L"Получить данные"},
    {IDC_OPEN_REPORT_BUTTON, L"кнопка", L"button", L"Открыть отчёт в блокноте"},
    {IDC_STATUS_LINE, L"строка состояния", L"status line",
     L"Поддержка: support@nbq-service.example, тел. +7 (800) 555-01-23, пн–пт 9:00–18:00 (МСК)"},
};

// Texts nbq.exe sets while it runs: its own, as wide literals.
const wchar_t kNbqReading[] = NBQ_WIDE(NBQ_TEXT_READING);
const wchar_t kNbqDone[] = NBQ_WIDE(NBQ_TEXT_DONE);
const wchar_t kNbqFailed[] = NBQ_WIDE(NBQ_TEXT_FAILED);
