// LinkWrite and LinkRead over the in-process simulated printer (see
// fake_link.h). Kept as a handful of process-wide variables, like the real
// link whose place it takes: a test resets them and drives one exchange.
#include "tests/native/support/fake_link.h"

#include <cstring>

#include "protocol/link_io.h"

namespace {

SimPrinter printer;
bool scripted = false;
std::vector<std::vector<uint8_t>> script;
size_t scriptNext = 0;

// The transfer now being read. currentOffset counts its bytes already handed out; when it equals
// the size, the next non-empty read fetches another chunk.
SimChunk current;
size_t currentOffset = 0;

uint32_t writeCalls = 0;
// Call numbers start at 1 because LinkWrite counts before it compares, so 0 here and in
// shortWriteAt means no call is chosen.
uint32_t failWriteAt = 0;
uint32_t shortWriteAt = 0;
uint32_t shortWriteBytes = 0;

std::vector<std::string> writes;
std::string hostBytes;
std::vector<FakeRead> reads;
uint64_t readCalls = 0;
// Kept apart from reads, which stops growing at its limit, so the latest two stay available after
// millions of calls.
FakeRead recentReads[2];
uint32_t largestAsk = 0;
std::string firstReadBytes;

// Clears the old chunk first, so a failed fetch leaves nothing to deliver and the next read simply
// tries again. A used-up script returns false, like a printer with nothing to send.
bool NextChunk() {
    current.bytes.clear();
    currentOffset = 0;
    if (scripted) {
        if (scriptNext == script.size()) {
            return false;
        }
        current.bytes = script[scriptNext++];
        return true;
    }
    return SimNextChunk(printer, &current);
}

void Deliver(const uint8_t *data, uint32_t count) {
    hostBytes.append(reinterpret_cast<const char *>(data), count);
    if (scripted) {
        return;
    }
    const uint32_t starts = printer.startCommands;
    const uint32_t stops = printer.stopCommands;
    SimReceive(printer, data, count);
    // The model's counters tell whether these bytes made it act on a start or stop command, so
    // nothing has to be parsed here.
    if (printer.startCommands != starts || printer.stopCommands != stops) {
        // As in the FIFO server: what the printer sent before a start or a
        // stop command and the host did not read is gone.
        current.bytes.clear();
        currentOffset = 0;
    }
}

} // namespace

void FakeLinkReset() {
    printer = SimPrinter();
    scripted = false;
    script.clear();
    scriptNext = 0;
    current = SimChunk();
    currentOffset = 0;
    writeCalls = 0;
    failWriteAt = 0;
    shortWriteAt = 0;
    shortWriteBytes = 0;
    writes.clear();
    hostBytes.clear();
    reads.clear();
    readCalls = 0;
    recentReads[0] = recentReads[1] = FakeRead();
    largestAsk = 0;
    firstReadBytes.clear();
}

SimPrinter &FakePrinter() {
    return printer;
}

// Also drops the rest of any chunk already being read, so the first read after this starts with
// the script. Logs and write knobs stay as they are.
void FakeLinkUseScript(const std::vector<std::vector<uint8_t>> &chunks) {
    scripted = true;
    script = chunks;
    scriptNext = 0;
    current = SimChunk();
    currentOffset = 0;
}

void FakeLinkFailWrite(uint32_t n) {
    // Stored as an absolute call number: after 3 writes, n = 2 picks call 5. Passing 0 disarms the
    // knob.
    failWriteAt = n == 0 ? 0 : writeCalls + n;
}

void FakeLinkShortWrite(uint32_t n, uint32_t delivered) {
    shortWriteAt = n == 0 ? 0 : writeCalls + n;
    shortWriteBytes = delivered;
}

const std::vector<std::string> &FakeLinkWrites() {
    return writes;
}

uint32_t FakeLinkWritesOf(const std::string &message) {
    uint32_t n = 0;
    for (const std::string &w : writes) {
        n += w == message ? 1 : 0;
    }
    return n;
}

const std::string &FakeLinkHostBytes() {
    return hostBytes;
}

const std::vector<FakeRead> &FakeLinkReads() {
    return reads;
}

uint64_t FakeLinkReadCalls() {
    return readCalls;
}

FakeRead FakeLinkRecentRead(int back) {
    return recentReads[back == 0 ? 0 : 1];
}

uint32_t FakeLinkLargestAsk() {
    return largestAsk;
}

const std::string &FakeLinkFirstReadBytes() {
    return firstReadBytes;
}

// The call is counted and logged before any knob applies, so failed writes appear in writes but
// not in hostBytes. If both knobs pick the same call, the failure wins and nothing is delivered.
bool LinkWrite(const uint8_t *data, uint32_t count) {
    writeCalls++;
    writes.emplace_back(reinterpret_cast<const char *>(data), count);
    if (writeCalls == failWriteAt) {
        return false;
    }
    uint32_t delivered = count;
    // A limit at or above count changes nothing, and the write succeeds in full.
    if (writeCalls == shortWriteAt && shortWriteBytes < count) {
        delivered = shortWriteBytes;
    }
    Deliver(data, delivered);
    return delivered == count;
}

bool LinkRead(uint8_t *buffer, uint32_t count, uint32_t *received) {
    readCalls++;
    largestAsk = count > largestAsk ? count : largestAsk;
    bool ok = true;
    uint32_t n = 0;
    // A read of 0 bytes completes at once, as it does on the real pipe.
    if (count > 0) {
        // One read never joins two chunks: a 10-byte chunk read 6 bytes at a time gives 6, then 4,
        // and only the read after that fetches the next. An empty chunk is a successful read of 0
        // bytes.
        if (currentOffset == current.bytes.size()) {
            ok = NextChunk();
        }
        if (ok) {
            const size_t left = current.bytes.size() - currentOffset;
            n = left < count ? uint32_t(left) : count;
            if (n > 0) { // an empty transfer may have no storage at all
                memcpy(buffer, current.bytes.data() + currentOffset, n);
            }
            currentOffset += n;
        }
    }
    // On failure the caller's count is left untouched, while the log records 0.
    if (ok) {
        *received = n;
    }
    // Only the very first call can fill this; if it fails, the text stays empty until the next
    // reset.
    if (readCalls == 1 && ok) {
        firstReadBytes.assign(reinterpret_cast<const char *>(buffer), n);
    }
    const FakeRead entry{count, n, ok, writeCalls};
    recentReads[1] = recentReads[0];
    recentReads[0] = entry;
    if (reads.size() < kFakeReadLogLimit) {
        reads.push_back(entry);
    }
    return ok;
}
