// The printer link for native tests: LinkWrite and LinkRead over the
// in-process simulated printer, or over a fixed script of printer bytes.
//
// Reads follow what a USB printer pipe does: each chunk the printer sends is
// one transfer, a read delivers at most the rest of the current chunk, and a
// read with nothing pending is the link's bounded wait running out (false).
// Knobs let a test make a chosen write fail or come up short; logs let it see
// what the host asked for and what reached the printer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/simprinter/sim_model.h"

struct FakeRead {
    uint32_t asked;
    uint32_t received;
    bool ok;
    // LinkWrite calls made before this read.
    uint32_t writesBefore;
};

// Only the first reads are logged; a hostile printer may cause millions.
const size_t kFakeReadLogLimit = 100000;

// A fresh, well-behaved printer with an empty report; knobs and logs cleared.
void FakeLinkReset();
// The model behind the link, to give it a report and misbehaviours.
SimPrinter &FakePrinter();
// From now on the printer's bytes are these chunks, in order, whatever the
// host sends (the model is bypassed; host bytes are still recorded).
void FakeLinkUseScript(const std::vector<std::vector<uint8_t>> &chunks);

// The n-th LinkWrite from now (1 = the next one) fails; none of its bytes
// reach the printer.
void FakeLinkFailWrite(uint32_t n);
// The n-th LinkWrite from now passes only its first `delivered` bytes to the
// printer and reports that count (so it fails when that is fewer than asked).
void FakeLinkShortWrite(uint32_t n, uint32_t delivered);

// The data of every LinkWrite call, in order, whether or not it succeeded.
const std::vector<std::string> &FakeLinkWrites();
// How many LinkWrite calls carried exactly this message.
uint32_t FakeLinkWritesOf(const std::string &message);
// Every byte that reached the printer, in order.
const std::string &FakeLinkHostBytes();
// The first kFakeReadLogLimit reads, and counts over all of them.
const std::vector<FakeRead> &FakeLinkReads();
uint64_t FakeLinkReadCalls();
// The last (back = 0) and the one before the last (back = 1) read, logged
// however many reads there were; all zero when there was no such read.
FakeRead FakeLinkRecentRead(int back);
uint32_t FakeLinkLargestAsk();
// The bytes the first read delivered (what the host took for the start reply).
const std::string &FakeLinkFirstReadBytes();
