// Fuzzes the report exchange with arbitrary printer bytes.
//
// Input layout:
//   byte 0   capacity of the caller's buffer, chosen from a table
//   byte 1   write fault: bits 0-1 pick the write (0 none, 1 start, 2 report,
//            3 stop); bit 2 makes it come up short by (bits 3-7) + 1 bytes
//            instead of failing outright
//   rest     the printer's transfers: a 2-byte big-endian length (low 12 bits)
//            and that many bytes, repeated; the last one may be cut off
//
// The transfers reach the exchange through the fake link, a read taking at
// most the rest of one transfer. An independent walk over the same transfers
// says what the exchange must end with: result, stored text and whether the
// stop command goes out; the buffer is exactly as large as the capacity, so
// AddressSanitizer sees any write past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/report_exchange.h"
#include "tests/native/support/fake_link.h"

namespace {

const uint32_t kCapacities[] = {1, 2, 5, 17, 64, 1024, 4096, 102400};
const char kUntouched = char(0xA5);
const std::string kStartReply("\x1bwMAA-OK", 8);
const std::string kStopCommand("MAA-STOP\n", 9);

#define Check(condition) CheckAt(condition, #condition)

void CheckAt(bool condition, const char *text) {
    if (!condition) {
        fprintf(stderr, "exchange_fuzz: check failed: %s\n", text);
        abort();
    }
}

// Reads over the transfers the way the fake link serves them.
struct TransferReader {
    const std::vector<std::vector<uint8_t>> &transfers;
    size_t next = 0;
    const std::vector<uint8_t> *current = nullptr;
    size_t offset = 0;

    bool Read(uint32_t count, std::string *out) {
        out->clear();
        if (count == 0) {
            return true;
        }
        if (current == nullptr || offset == current->size()) {
            if (next == transfers.size()) {
                return false;
            }
            current = &transfers[next++];
            offset = 0;
        }
        const size_t n = current->size() - offset < count ? current->size() - offset : count;
        out->assign(reinterpret_cast<const char *>(current->data()) + offset, n);
        offset += n;
        return true;
    }
};

uint32_t Word(const std::string &bytes, size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

struct Expected {
    bool result = false;
    bool stopSent = false;
    uint64_t total = 0;
    std::string stored;
};

// The outcome the exchange must reach, walked without its code: whole lines
// are stored while their end stays below capacity, and never after a drop.
Expected Walk(const std::vector<std::vector<uint8_t>> &transfers, uint32_t capacity,
              bool startWriteFails, bool reportWriteFails) {
    Expected e;
    if (startWriteFails) {
        return e;
    }
    TransferReader reader{transfers};
    std::string bytes;
    if (!reader.Read(8, &bytes) || bytes != kStartReply) {
        return e;
    }
    e.stopSent = true;
    if (reportWriteFails) {
        return e;
    }
    bool dropped = false;
    for (;;) {
        if (!reader.Read(12, &bytes) || bytes.size() != 12) {
            return e;
        }
        if (Word(bytes, 0) != 0) {
            e.result = !dropped;
            return e;
        }
        const uint32_t length = Word(bytes, 8);
        if (length > 1023 || !reader.Read(length, &bytes) || bytes.size() != length) {
            return e;
        }
        if (!dropped && e.total + length + 1 < capacity) {
            e.stored += bytes;
            e.stored += '\r';
        } else {
            dropped = true;
        }
        e.total += length + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t capacity = kCapacities[data[0] % (sizeof kCapacities / sizeof kCapacities[0])];
    const uint32_t faultyWrite = data[1] & 3;
    const bool shortWrite = (data[1] & 4) != 0;
    const uint32_t missing = uint32_t(data[1] >> 3) + 1;

    std::vector<std::vector<uint8_t>> transfers;
    for (size_t at = 2; at + 2 <= size;) {
        size_t length = ((size_t(data[at]) << 8) | data[at + 1]) & 0x0FFF;
        at += 2;
        length = length < size - at ? length : size - at;
        transfers.emplace_back(data + at, data + at + length);
        at += length;
    }

    FakeLinkReset();
    FakeLinkUseScript(transfers);
    // The three writes are 10, 22 and 9 bytes long.
    const uint32_t writeLengths[] = {0, 10, 22, 9};
    bool writeFails = false;
    if (faultyWrite != 0) {
        if (shortWrite) {
            const uint32_t length = writeLengths[faultyWrite];
            FakeLinkShortWrite(faultyWrite, missing < length ? length - missing : 0);
        } else {
            FakeLinkFailWrite(faultyWrite);
        }
        writeFails = true;
    }

    std::vector<char> buffer(capacity, kUntouched);
    uint32_t total = 0xDEADBEEF;
    const bool result = RunReportExchange(buffer.data(), capacity, &total);

    const Expected e =
        Walk(transfers, capacity, writeFails && faultyWrite == 1, writeFails && faultyWrite == 2);

    // The stop command goes out exactly once when the start reply matched,
    // and never otherwise.
    const bool startMatched = FakeLinkFirstReadBytes() == kStartReply;
    Check(FakeLinkWritesOf(kStopCommand) == (startMatched ? 1u : 0u));
    Check(startMatched == e.stopSent);
    Check(FakeLinkLargestAsk() <= 1023);

    Check(result == e.result);
    if (result) {
        Check(total < capacity);
        Check(total == e.total);
    }
    // Whatever the outcome, the buffer holds the whole first lines and
    // nothing else was touched.
    Check(memcmp(buffer.data(), e.stored.data(), e.stored.size()) == 0);
    static const std::vector<char> untouched(kCapacities[7], kUntouched);
    Check(memcmp(buffer.data() + e.stored.size(), untouched.data(), capacity - e.stored.size()) ==
          0);
    return 0;
}
