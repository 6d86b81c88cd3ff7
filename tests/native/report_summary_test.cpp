// Pins which texts the four summary fields receive from a report: the first
// matching line per field, the value after the line's first colon, the cut
// CRUM number, all as the lines look after normalising.
#include "report/report_formatter.h"
#include "report/summary_fields.h"

#include "tests/native/support/field_recorder.h"
#include "tests/support/counting_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using F = SummaryField;

// received is the raw text, each line ended by a carriage return. The whole recorded list is
// compared with fields, so a field left out here must not be set at all, and none may be set
// twice.
struct MatchCase {
    const char *name;
    const char *received;
    std::vector<RecordedField> fields; // in the order they are set
};

// Within one line the expected order is Model, Serial, Version, Crum. The 11-byte limit counts
// blanks and colons: "A1 B2 C3 x9" is exactly 11 and stays whole, while "A1:B2 C3 x9Z" is 12 and
// loses its Z. In the "first match wins" case the empty Model still ends the search, and M-1 is
// passed over because both serial keys feed one field.
const MatchCase kMatchCases[] = {
    {"the four keys of a plain report",
     "Model Name : Korvex LX-4200\rMachine Serial Number : KVX0042117\r"
     "Firmware Version : V3.01.07\rToner CRUM-55501234567\r",
     {{F::Model, "Korvex LX-4200"},
      {F::Serial, "KVX0042117"},
      {F::Version, "V3.01.07"},
      {F::Crum, "55501234567"}}},
    {"first match wins, even when empty",
     "Model Name :\rModel Name : Korvex LX-4200\rUSB Serial: U-77\rMachine Serial Number: M-1\r",
     {{F::Model, ""}, {F::Serial, "U-77"}}},
    {"every key of a matcher counts",
     "OS Verison :  7.2\rFirmware/Engine Version : 9\r",
     {{F::Version, "7.2"}}},
    {"a longer key ending in the key matches",
     "Printer Model Name : Korvex P-10\r",
     {{F::Model, "Korvex P-10"}}},
    {"value after the first colon, not after the key",
     "Note : see Model Name: Korvex LX-4200\r",
     {{F::Model, "see Model Name: Korvex LX-4200"}}},
    {"case matters",
     "model name : korvex\rMODEL NAME: KORVEX\rcrum-123\rFirmware version: 1\r",
     {}},
    {"one line fills several fields",
     "Model Name : Korvex LX-4200 CRUM-0011\r",
     {{F::Model, "Korvex LX-4200 CRUM-0011"}, {F::Crum, "0011"}}},
    {"CRUM shorter than 11 bytes", "Drum CRUM-77\r", {{F::Crum, "77"}}},
    {"CRUM of exactly 11 bytes, blanks copied", "CRUM-A1 B2 C3 x9\r", {{F::Crum, "A1 B2 C3 x9"}}},
    {"CRUM longer than 11 bytes is cut, colon copied",
     "Toner : CRUM-A1:B2 C3 x9Z\r",
     {{F::Crum, "A1:B2 C3 x9"}}},
    {"CRUM with nothing after it still ends the search",
     "Toner CRUM-\rDrum CRUM-999\r",
     {{F::Crum, ""}}},
    {"model line matched in its normalised form",
     "   Model Name    :    Korvex LX-4200   \r",
     {{F::Model, "Korvex LX-4200"}}},
    {"split pairs are matched one by one",
     "Model Name : Korvex LX-4200   USB Serial : U-9   Jobs : 3\r",
     {{F::Model, "Korvex LX-4200"}, {F::Serial, "U-9"}}},
    {"a key is never pieced together across lines or at a line's edge",
     "OS\rVerison: 7\rUSB\r Serial: U-1\rName:x\rToner CRUM\r-1234\r",
     {}},
    {"a key ending at a later colon, CRUM- in the last bytes",
     "Info: x Firmware Version: 3\rToner: CRUM-\r",
     {{F::Version, "x Firmware Version: 3"}, {F::Crum, ""}}},
    {"an empty report sets nothing", "\r   \r\r", {}},
};

TEST(ReportSummaryTest, FieldsFromReport) {
    for (const MatchCase &c : kMatchCases) {
        SCOPED_TRACE(c.name);
        ResetAllocationCounts();
        ClearRecordedFields();
        // The text is rewritten in place and may grow, so the buffer has the full report size
        // rather than the length of the received text.
        std::vector<char> buffer(kReportBufferSize);
        std::strcpy(buffer.data(), c.received);
        char *shown = FormatReport(buffer.data());
        // Reports this small must come back in the caller's own buffer; a separate one would never
        // be released here.
        EXPECT_EQ(buffer.data(), shown);
        EXPECT_EQ(c.fields, RecordedFields());
        // Counts are reset for each case, so a leaked working buffer is charged to the case named
        // in the trace.
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

TEST(ReportSummaryTest, FoundFieldsAreNotSetAgainAndLineIsUnchanged) {
    // This calls the matchers directly on one line holding a model key, a serial key and a
    // 13-digit CRUM number, which is cut to 01234567890.
    const char line[] = "Model Name:Korvex USB Serial: U-1 CRUM-0123456789012";
    char copy[sizeof line];
    std::memcpy(copy, line, sizeof line);
    // Serial is marked as found beforehand. The line does contain "USB Serial:", so a matcher that
    // ran anyway would add a Serial entry and break the comparison below.
    SummaryMatchState state = {false, true, false, false};
    ClearRecordedFields();
    UpdateSummaryFields(copy, &state);
    // The compared size includes the terminating NUL, so cutting the line short would show as
    // well.
    EXPECT_EQ(0, std::memcmp(line, copy, sizeof line));
    EXPECT_TRUE(state.modelFound);
    EXPECT_TRUE(state.serialFound);
    // No version key occurs in the line, so a search without a match must leave its flag false.
    EXPECT_FALSE(state.versionFound);
    EXPECT_TRUE(state.crumFound);
    const std::vector<RecordedField> expected = {
        {F::Model, "Korvex USB Serial: U-1 CRUM-0123456789012"}, {F::Crum, "01234567890"}};
    EXPECT_EQ(expected, RecordedFields());
}

} // namespace
