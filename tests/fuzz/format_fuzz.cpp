// Feeds the formatter arbitrary received text and checks it against the
// reference formatter (tests/reference) on the same text: the same text
// shown, in the same buffer or not, the same keyColumnWidth and the same
// summary field calls in the same order. Beside that, what must hold for any
// report, whatever its lines look like: no access outside any buffer, every
// buffer handed back, CRLF line ends only, the " : " column where
// keyColumnWidth puts it, no byte the printer did not send beyond the ones
// the layout adds, and each summary field set at most once.
//
// The first input byte steers the run: its top three bits all set repeat the
// rest of the input until the report buffer is full (the capacity edge is
// where the layout moves into a buffer of its own; rare, since full reports
// are slow), bits 1 and 2 make the scratch copy or the layout buffer
// unobtainable.
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "tests/native/support/field_recorder.h"
#include "tests/reference/reference_formatter.h"
#include "tests/reference/reference_summary_fields.h"
#include "tests/support/counting_memory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<RecordedField> referenceFields;

} // namespace

void reference::SetSummaryFieldText(reference::SummaryField field, const char *text) {
    referenceFields.push_back(RecordedField{static_cast<::SummaryField>(field), text});
}

namespace {

// What a formatter left: the text shown, whether in the report buffer, the
// key column and the field calls.
struct Outcome {
    std::string text;
    bool inPlace;
    int32_t width;
    std::vector<RecordedField> fields;
};

// Runs one of the formatters on a copy of the report buffer, of exactly its
// size, with the same allocation made to fail, and checks that it handed
// every buffer back. fields and width are where that formatter leaves them,
// read once it has run.
template <typename Format>
Outcome Run(Format format, const char *buffer, uint8_t mode,
            const std::vector<RecordedField> &fields, const int32_t &width) {
    char *copy = static_cast<char *>(std::malloc(kReportBufferSize));
    std::memcpy(copy, buffer, kReportBufferSize);
    ResetAllocationCounts();
    if (mode & 2)
        FailAllocationNumber(1);
    else if (mode & 4)
        FailAllocationNumber(2);
    char *shown = format(copy);
    Require(BuffersOutstanding() == (shown == copy ? 0u : 1u));
    Outcome outcome = {shown, shown == copy, width, fields};
    if (shown != copy)
        ReleaseBuffer(shown);
    Require(BuffersOutstanding() == 0);
    std::free(copy);
    return outcome;
}

void CheckLayout(const char *text, const bool (&sent)[256]) {
    const char *line = text;
    while (*line) {
        const char *end = std::strchr(line, '\r');
        Require(end && end[1] == '\n'); // every line ends "\r\n", no lone "\r"
        const char *colon = static_cast<const char *>(std::memchr(line, ':', end - line));
        if (colon) {
            // The key holds no colon, so the first one is that of " : ".
            int32_t at = static_cast<int32_t>(colon - line) - 1;
            Require(at == keyColumnWidth);
            Require(line[at] == ' ' && line[at + 2] == ' ');
        }
        for (const char *p = line; p < end; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            Require(sent[c] || c == ' ' || c == ':' || c == '\n');
        }
        line = end + 2;
    }
}

void CheckFields() {
    bool seen[4] = {};
    for (const RecordedField &recorded : RecordedFields()) {
        int index = static_cast<int>(recorded.field);
        Require(!seen[index]);
        seen[index] = true;
        if (recorded.field == SummaryField::Crum)
            Require(recorded.text.size() <= 11);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const bool fill = (mode & 0xE0) == 0xE0;
    const uint8_t *body = data + 1;
    size_t bodySize = size - 1;

    char *buffer = static_cast<char *>(std::malloc(kReportBufferSize));
    size_t length = 0;
    const size_t limit = kReportBufferSize - 1;
    do {
        size_t count = bodySize < limit - length ? bodySize : limit - length;
        std::memcpy(buffer + length, body, count);
        length += count;
    } while (fill && length < limit);
    buffer[length] = '\0';
    length = std::strlen(buffer); // the text ends at its first NUL
    if (length == 0) {
        std::free(buffer);
        return 0;
    }
    char *received = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(received, buffer, length + 1);
    bool sent[256] = {};
    for (size_t i = 0; i < length; ++i)
        sent[static_cast<unsigned char>(received[i])] = true;

    referenceFields.clear();
    const Outcome expected =
        Run(reference::FormatReport, buffer, mode, referenceFields, reference::keyColumnWidth);
    ClearRecordedFields();
    const Outcome outcome = Run(FormatReport, buffer, mode, RecordedFields(), keyColumnWidth);
    Require(outcome.text == expected.text);
    Require(outcome.inPlace == expected.inPlace);
    Require(outcome.width == expected.width);
    Require(outcome.fields == expected.fields);

    Require(keyColumnWidth >= 0 && static_cast<size_t>(keyColumnWidth) < length);
    if (mode & 2) {
        // No scratch copy: nothing written, nothing matched.
        Require(outcome.text == received);
        Require(RecordedFields().empty());
    } else if (outcome.text != received) {
        // The text kept exactly as received is the outcome for a layout that
        // has no room; anything else must be a proper layout.
        CheckLayout(outcome.text.c_str(), sent);
    }
    CheckFields();
    std::free(received);
    std::free(buffer);
    return 0;
}
