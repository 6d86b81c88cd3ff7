// nbq.exe's texts as a Russian Windows shows them, in Unicode, for the
// check that reads the dialog back: a template or a runtime text that the
// system garbles (a code page without Cyrillic, a changed file) then
// differs from these. Copied on purpose, as the control ids are: the check
// knows the program only as a user sees it. consistency.nbq_texts fails
// when a text here differs from resources/nbq.rc or app/texts.h.
#pragma once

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
    {nbq_dialog::IDC_INFO_GROUP, L"рамка", L"group box", L"Printer info"},
    {nbq_dialog::IDC_MODEL_LABEL, L"подпись", L"label", L"Модель:"},
    {nbq_dialog::IDC_SERIAL_LABEL, L"подпись", L"label", L"S/N:"},
    {nbq_dialog::IDC_VERSION_LABEL, L"подпись", L"label", L"Версия:"},
    {nbq_dialog::IDC_CRUM_LABEL, L"подпись", L"label", L"CRUM:"},
    {nbq_dialog::IDC_GET_DATA_BUTTON, L"кнопка", L"button", L"Получить данные"},
    {nbq_dialog::IDC_OPEN_REPORT_BUTTON, L"кнопка", L"button", L"Открыть отчёт в блокноте"},
    {nbq_dialog::IDC_STATUS_LINE, L"строка состояния", L"status line",
     L"Поддержка: support@nbq-service.example, тел. +7 (800) 555-01-23, пн–пт 9:00–18:00 (МСК)"},
};

// Texts nbq.exe sets while it runs (app/texts.h).
const wchar_t kNbqReading[] = L"Чтение данных из принтера...";
const wchar_t kNbqDone[] = L"Получение данных выполнено.";
const wchar_t kNbqFailed[] = L"Сбой операции получения данных или модель не поддерживается.";
