// The service exchange with the printer: start handshake, report command,
// the framed answer (one line per frame), stop command.
//
// Everything the printer sends lands in one 1,024-byte frame buffer on the
// stack, so the exchange obtains no storage and a hostile printer cannot make
// it write anywhere but that buffer and the caller's report buffer. Every
// length the printer announces is checked before it is used: a payload that
// cannot be held together with its carriage return is treated like a frame
// that did not arrive whole. Once the start reply has matched, every way out
// passes through the one stop sequence at the end.
#include "protocol/report_exchange.h"

#include <cstring>

#include "protocol/link_io.h"

namespace {

const uint8_t kStartCommand[] = {0x1B, 'w', 'M', 'A', 'A', 'S', 'T', 'A', 'R', 'T'};
const uint8_t kStartReply[] = {0x1B, 'w', 'M', 'A', 'A', '-', 'O', 'K'};
const uint8_t kReportCommand[] = {'S', 'P', 'I', '_', 'G', 'E', 'T', '_', 'S', 'Y', 'S',
                                  'T', 'E', 'M', '_', 'D', 'A', 'T', 'A', '(', ')', '\n'};
const uint8_t kStopCommand[] = {'M', 'A', 'A', '-', 'S', 'T', 'O', 'P', '\n'};

const uint32_t kFrameBufferSize = 1024;
const uint32_t kHeaderSize = 12;
const uint32_t kStopReplySize = 8;
// The carriage return that ends every stored line needs the last byte.
const uint32_t kLongestPayload = kFrameBufferSize - 1;

struct FrameHeader {
    uint32_t endMarker;
    uint32_t secondWord;
    uint32_t payloadLength;
};

uint32_t BigEndianWord(const uint8_t *bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

// A read that delivers any other number of bytes than asked is as good as
// a failed one for every message of this exchange.
bool ReadExactly(uint8_t *frame, uint32_t count) {
    uint32_t received = 0;
    return LinkRead(frame, count, &received) && received == count;
}

// Receives frames up to the end marker. True only when the end marker
// arrived and no line had to be dropped.
bool ReceiveFrames(uint8_t *frame, char *buffer, uint32_t capacity, uint32_t *total) {
    bool lineDropped = false;
    for (;;) {
        if (!ReadExactly(frame, kHeaderSize)) {
            return false;
        }
        FrameHeader header;
        header.endMarker = BigEndianWord(frame);
        header.secondWord = BigEndianWord(frame + 4);
        header.payloadLength = BigEndianWord(frame + 8);
        if (header.endMarker != 0) {
            return !lineDropped;
        }
        if (header.payloadLength > kLongestPayload) {
            return false;
        }
        if (!ReadExactly(frame, header.payloadLength)) {
            return false;
        }
        frame[header.payloadLength] = '\r';
        const uint32_t lineLength = header.payloadLength + 1;
        // Computed wide: a printer may announce far more than 4 GiB in all,
        // and a wrapped total would let a later line in below capacity.
        const uint64_t lineEnd = uint64_t(*total) + lineLength;
        if (lineEnd < capacity) {
            memcpy(buffer + *total, frame, lineLength);
        } else {
            lineDropped = true;
        }
        // Dropped lines count too, so nothing is stored after the first drop;
        // pinned at the top, the total stays at or above capacity from then on.
        *total = lineEnd > UINT32_MAX ? UINT32_MAX : uint32_t(lineEnd);
    }
}

} // namespace

bool RunReportExchange(char *buffer, uint32_t capacity, uint32_t *total) {
    uint8_t frame[kFrameBufferSize];
    *total = 0;

    if (!LinkWrite(kStartCommand, sizeof kStartCommand)) {
        return false;
    }
    if (!ReadExactly(frame, sizeof kStartReply) ||
        memcmp(frame, kStartReply, sizeof kStartReply) != 0) {
        return false;
    }

    // Started: from here on the printer is in service mode and must always
    // be told to leave it.
    bool result = false;
    if (LinkWrite(kReportCommand, sizeof kReportCommand)) {
        result = ReceiveFrames(frame, buffer, capacity, total);
    }

    // Neither the stop write nor the stop reply can change the outcome.
    LinkWrite(kStopCommand, sizeof kStopCommand);
    uint32_t ignored = 0;
    LinkRead(frame, kStopReplySize, &ignored);
    return result;
}
