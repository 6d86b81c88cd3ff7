// Feeds the formatter arbitrary received text and checks it against the
// reference formatter (tests/reference) on the same text: the same text
// shown, in the same buffer or not, the same keyColumnWidth and the same
// summary field calls in the same order. Beside that, what must hold for any
// report, whatever its lines look like: no access outside any buffer, every
// buffer handed back, CRLF line ends only, the " : " column where
// keyColumnWidth puts it, no byte the printer did not send beyond the ones
// the layout adds, each summary field set at most once, and, for every line
// of the text, that laying it out writes exactly what its count says
// (report/line_layout.h): pass 1 sizes the layout's buffer by that count.
//
// The first input byte steers the run: its top three bits all set repeat the
// rest of the input until the report buffer is full (the capacity edge is
// where the layout moves into a buffer of its own; rare, since full reports
// are slow), bits 1 and 2 make the scratch copy or the layout buffer
// unobtainable.
//
// A failed check names itself, the input's size and, where texts differ,
// the first differing offset with the bytes around it, then aborts, so that
// libFuzzer keeps the input. The report-sized buffers are taken once; per
// input only the text's own bytes are copied into them.
#include "report/line_layout.h"
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "tests/native/support/field_recorder.h"
#include "tests/reference/reference_formatter.h"
#include "tests/reference/reference_summary_fields.h"
#include "tests/support/counting_memory.h"
#include "tests/support/text_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

size_t inputSize = 0;

[[noreturn]] void Fail(const char *check, const std::string &detail = "") {
    std::fprintf(stderr, "\nformat_fuzz: check failed: %s\n  input: %zu bytes\n%s", check,
                 inputSize, detail.c_str());
    std::abort();
}

void Require(bool condition, const char *check) {
    if (!condition)
        Fail(check);
}

std::string Number(size_t value) {
    return std::to_string(value);
}

void RequireSameText(const char *check, const char *expected, size_t expectedLength,
                     const char *actual, size_t actualLength) {
    size_t offset = 0;
    while (offset < expectedLength && offset < actualLength && expected[offset] == actual[offset])
        ++offset;
    if (offset == expectedLength && offset == actualLength)
        return;
    Fail(check, "  lengths: expected " + Number(expectedLength) + ", got " + Number(actualLength) +
                    "\n  first difference at offset " + Number(offset) +
                    " (in brackets: from there on)\n  expected: " +
                    TextContext(expected, expectedLength, offset) +
                    "\n  got:      " + TextContext(actual, actualLength, offset) + "\n");
}

// A check on one place of the text shown: where, and what is around it.
void RequireAt(bool condition, const char *check, const char *text, size_t length, size_t offset) {
    if (!condition)
        Fail(check, "  at offset " + Number(offset) + " of the " + Number(length) +
                        "-byte text shown: " + TextContext(text, length, offset) + "\n");
}

std::string Describe(const std::vector<RecordedField> &fields, size_t index) {
    if (index >= fields.size())
        return "(no call)";
    static const char *const kNames[] = {"Model", "Serial", "Version", "Crum"};
    return std::string(kNames[static_cast<int>(fields[index].field)]) + " \"" + fields[index].text +
           "\"";
}

std::vector<RecordedField> referenceFields;

} // namespace

void reference::SetSummaryFieldText(reference::SummaryField field, const char *text) {
    referenceFields.push_back(RecordedField{static_cast<::SummaryField>(field), text});
}

namespace {

char *ReportBuffer() {
    return static_cast<char *>(std::malloc(kReportBufferSize));
}

// The received text, and the report buffer each formatter runs on.
char *const receivedText = ReportBuffer();
char *const referenceBuffer = ReportBuffer();
char *const ourBuffer = ReportBuffer();

// What a formatter left: the text shown, in its buffer or one of its own,
// and the key column.
struct Outcome {
    char *shown;
    size_t length;
    bool inPlace;
    int32_t width;
};

// Runs one of the formatters on its buffer holding the received text, with
// the same allocation made to fail; `width` is where that formatter leaves
// its key column. The buffer it may hand back stays outstanding until the
// caller releases it.
template <typename Format>
Outcome Run(Format format, char *buffer, size_t length, uint8_t mode, const int32_t &width) {
    std::memcpy(buffer, receivedText, length + 1);
    uint32_t before = BuffersOutstanding();
    if (mode & 2)
        FailAllocationNumber(1);
    else if (mode & 4)
        FailAllocationNumber(2);
    else
        FailAllocationNumber(0);
    char *shown = format(buffer);
    Require(BuffersOutstanding() == before + (shown == buffer ? 0u : 1u),
            "every buffer but the one shown handed back");
    return {shown, std::strlen(shown), shown == buffer, width};
}

void CheckLayout(const char *text, size_t length, const bool (&sent)[256]) {
    const char *line = text;
    while (*line) {
        const char *end = std::strchr(line, '\r');
        size_t at = static_cast<size_t>((end ? end : line) - text);
        RequireAt(end && end[1] == '\n', "every line ends \"\\r\\n\", no lone \"\\r\"", text,
                  length, end ? at : length);
        const char *colon = static_cast<const char *>(std::memchr(line, ':', end - line));
        if (colon) {
            // The key holds no colon, so the first one is that of " : ".
            int32_t column = static_cast<int32_t>(colon - line) - 1;
            size_t offset = static_cast<size_t>(colon - text) - 1;
            RequireAt(column == keyColumnWidth, "\" : \" at the key column", text, length, offset);
            RequireAt(line[column] == ' ' && line[column + 2] == ' ', "\" : \" with its blanks",
                      text, length, offset);
        }
        for (const char *p = line; p < end; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            RequireAt(sent[c] || c == ' ' || c == ':' || c == '\n',
                      "no byte the printer did not send", text, length,
                      static_cast<size_t>(p - text));
        }
        line = end + 2;
    }
}

void CheckFields() {
    bool seen[4] = {};
    const std::vector<RecordedField> &fields = RecordedFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        int index = static_cast<int>(fields[i].field);
        if (seen[index])
            Fail("each summary field set at most once",
                 "  call " + Number(i) + ": " + Describe(fields, i) + "\n");
        seen[index] = true;
        if (fields[i].field == SummaryField::Crum && fields[i].text.size() > 11)
            Fail("CRUM at most 11 characters",
                 "  call " + Number(i) + ": " + Describe(fields, i) + "\n");
    }
}

void CheckSameFields(const std::vector<RecordedField> &expected,
                     const std::vector<RecordedField> &actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    if (i == expected.size() && i == actual.size())
        return;
    Fail("same summary field calls as the reference",
         "  calls: expected " + Number(expected.size()) + ", got " + Number(actual.size()) +
             "\n  first difference at call " + Number(i) + "\n  expected: " +
             Describe(expected, i) + "\n  got:      " + Describe(actual, i) + "\n");
}

// Room for any line of a report under any key column of one: line and
// column at most a report each, plus separator and line end.
char *const laidOutLine = static_cast<char *>(std::malloc(2 * size_t{kReportBufferSize} + 8));

// Pass 1 sizes the layout by LaidOutLength, pass 2 writes it by LayoutLine:
// the two must agree on every line pass 2 can see (never an empty one), at
// any key column as wide as its key. Tried on each line of the received
// text at the column this report got, or at its key where that is wider.
void CheckLineLayout(const char *text, int32_t width) {
    using namespace line_layout;
    const char *begin = text;
    for (;;) {
        while (*begin == '\r')
            ++begin;
        if (!*begin)
            return;
        const char *end = begin + std::strcspn(begin, "\r");
        const char *colon = static_cast<const char *>(std::memchr(begin, ':', end - begin));
        int32_t keyWidth = width;
        if (colon && colon - begin > keyWidth)
            keyWidth = static_cast<int32_t>(colon - begin);
        Output output = {laidOutLine, 0, 2 * kReportBufferSize + 8};
        LayoutLine(&output, begin, colon, end, keyWidth);
        uint64_t counted = Bytes(LaidOutLength(begin, colon, end), keyWidth);
        if (output.length != counted)
            Fail("a line laid out takes what pass 1 counts for it",
                 "  line at offset " + Number(static_cast<size_t>(begin - text)) + ", " +
                     Number(static_cast<size_t>(end - begin)) + " bytes, key column " +
                     Number(static_cast<size_t>(keyWidth)) + ": written " + Number(output.length) +
                     ", counted " + Number(counted) +
                     "\n  line: " + TextContext(begin, static_cast<size_t>(end - begin), 0) + "\n");
        begin = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    inputSize = size;
    const uint8_t mode = data[0];
    const bool fill = (mode & 0xE0) == 0xE0;
    const char *body = reinterpret_cast<const char *>(data + 1);
    // The text ends at its first NUL.
    const size_t bodyLength = strnlen(body, size - 1);
    if (bodyLength == 0)
        return 0;
    const bool repeat = fill && bodyLength == size - 1;
    const size_t limit = kReportBufferSize - 1;
    size_t length = 0;
    do {
        size_t count = bodyLength < limit - length ? bodyLength : limit - length;
        std::memcpy(receivedText + length, body, count);
        length += count;
    } while (repeat && length < limit);
    receivedText[length] = '\0';
    bool sent[256] = {};
    for (size_t i = 0; i < length; ++i)
        sent[static_cast<unsigned char>(receivedText[i])] = true;

    ResetAllocationCounts();
    referenceFields.clear();
    const Outcome expected =
        Run(reference::FormatReport, referenceBuffer, length, mode, reference::keyColumnWidth);
    ClearRecordedFields();
    const Outcome outcome = Run(FormatReport, ourBuffer, length, mode, keyColumnWidth);
    RequireSameText("same text shown as the reference", expected.shown, expected.length,
                    outcome.shown, outcome.length);
    Require(outcome.inPlace == expected.inPlace,
            outcome.inPlace ? "laid out in the report buffer, as the reference does not"
                            : "laid out in a buffer of its own, as the reference does not");
    if (outcome.width != expected.width)
        Fail("same key column as the reference",
             "  expected " + Number(expected.width) + ", got " + Number(outcome.width) + "\n");
    CheckSameFields(referenceFields, RecordedFields());

    Require(keyColumnWidth >= 0 && static_cast<size_t>(keyColumnWidth) < length,
            "key column inside the text");
    if (mode & 2) {
        RequireSameText("no scratch copy: the text shown as received", receivedText, length,
                        outcome.shown, outcome.length);
        Require(RecordedFields().empty(), "no scratch copy: no summary field set");
    } else if (outcome.length != length || std::memcmp(outcome.shown, receivedText, length) != 0) {
        // The text kept exactly as received is the outcome for a layout that
        // has no room; anything else must be a proper layout.
        CheckLayout(outcome.shown, outcome.length, sent);
    }
    CheckFields();
    CheckLineLayout(receivedText, keyColumnWidth);

    if (!expected.inPlace)
        ReleaseBuffer(expected.shown);
    if (!outcome.inPlace)
        ReleaseBuffer(outcome.shown);
    Require(BuffersOutstanding() == 0, "every buffer handed back");
    return 0;
}
