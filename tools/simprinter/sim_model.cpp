// The printer's side of the report exchange (see sim_model.h).
//
// Host bytes are matched against the three commands as a stream: a command
// may arrive in pieces, and bytes that cannot start a command (what is left
// of a write cut short) are skipped, so the model finds the next command the
// way a firmware that scans its input would. A start command always begins a
// fresh exchange; a stop command ends it, throws away whatever the printer
// had not sent yet and queues the stop reply.
#include "tools/simprinter/sim_model.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// Plays the printer in memory and moves only when called. SimReceive runs the commands found in
// the host's bytes, which sets the flags in SimPrinter and may queue a reply; SimNextChunk hands
// out queued replies first and otherwise builds the next report frame on the spot. Frames need a
// start command and then a report command, and the silenced flag holds them back until a start or
// stop command sets it anew.
const std::string kSimStartCommand("\x1bwMAASTART", 10);
const std::string kSimStartReply("\x1bwMAA-OK", 8);
const std::string kSimReportCommand("SPI_GET_SYSTEM_DATA()\n", 22);
const std::string kSimStopCommand("MAA-STOP\n", 9);

namespace {

const char kFillerPattern[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";

void PutBigEndian(uint8_t *out, uint32_t word) {
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
}

// assign drops whatever the vector held, so a caller may pass the same chunk for frame after
// frame.
void PutHeader(std::vector<uint8_t> *out, uint32_t endMarker, uint32_t secondWord,
               uint32_t payloadLength) {
    uint8_t header[12];
    PutBigEndian(header, endMarker);
    PutBigEndian(header + 4, secondWord);
    PutBigEndian(header + 8, payloadLength);
    out->assign(header, header + sizeof header);
}

// A length of 0 counts as 1, which keeps SimLineCount from dividing by zero; each line is then a
// bare "\r".
uint32_t FillerLineBytes(const SimReport &report) {
    return report.fillerLineBytes == 0 ? 1 : report.fillerLineBytes;
}

void QueueChunk(SimPrinter &printer, const std::string &bytes) {
    // A start reply cut to 0 bytes thus yields no chunk at all rather than an empty one.
    if (bytes.empty()) {
        return;
    }
    SimChunk chunk;
    chunk.bytes.assign(bytes.begin(), bytes.end());
    printer.ready.push_back(chunk);
}

void OnStartCommand(SimPrinter &printer) {
    const SimBehaviour &b = printer.behaviour;
    printer.startCommands++;
    printer.ready.clear();
    printer.inService = true;
    printer.serving = false;
    printer.silenced = b.silentAfterStart;
    printer.nextFrame = 1;

    std::string reply = kSimStartReply;
    // The byte is raised before the cut below, so an index past startReplyLength has no effect.
    // Index 7 turns the final K into L.
    if (b.startReplyWrongByte >= 0 && b.startReplyWrongByte < int(reply.size())) {
        reply[b.startReplyWrongByte] = char(uint8_t(reply[b.startReplyWrongByte]) + 1);
    }
    if (b.startReplyLength < reply.size()) {
        reply.resize(b.startReplyLength);
    }
    QueueChunk(printer, reply);
}

void OnReportCommand(SimPrinter &printer) {
    printer.reportCommands++;
    // Outside service mode the printer does not know the command.
    if (printer.inService && !printer.serving) {
        // A report command that comes while serving is still set is counted but does not rewind
        // the frames.
        printer.serving = true;
        printer.nextFrame = 1;
    }
}

void OnStopCommand(SimPrinter &printer) {
    const SimBehaviour &b = printer.behaviour;
    printer.stopCommands++;
    printer.ready.clear();
    printer.inService = false;
    printer.serving = false;
    printer.silenced = false;
    // Tests the behaviour, not the silenced flag: a printer that fell silent in mid-report still
    // answers the stop.
    if (b.stopReply && !b.silentAfterStart) {
        QueueChunk(printer, b.stopReplyBytes);
    }
}

// Compares only the shared length, so a partial command and a complete one with more bytes behind
// it both pass; ParseHost tells them apart by size.
bool IsPrefixOf(const std::vector<uint8_t> &pending, const std::string &command) {
    const size_t n = pending.size() < command.size() ? pending.size() : command.size();
    return memcmp(pending.data(), command.data(), n) == 0;
}

// Acts on every complete command at the front of the pending host bytes.
void ParseHost(SimPrinter &printer) {
    // The order must match the numbers tested at the dispatch below. The commands differ in their
    // first byte, so at most one can fit.
    static const std::string *const commands[] = {&kSimStartCommand, &kSimReportCommand,
                                                  &kSimStopCommand};
    std::vector<uint8_t> &pending = printer.pendingHost;
    while (!pending.empty()) {
        int match = -1;
        bool waitForMore = false;
        for (int i = 0; i < 3; i++) {
            if (IsPrefixOf(pending, *commands[i])) {
                if (pending.size() >= commands[i]->size()) {
                    match = i;
                } else {
                    waitForMore = true;
                }
            }
        }
        if (match < 0) {
            if (waitForMore) {
                return;
            }
            // Only one byte goes before the search starts again: a start command sent after a
            // broken-off "MAA-" costs four stray bytes and is then found whole.
            pending.erase(pending.begin());
            printer.strayHostBytes++;
            continue;
        }
        pending.erase(pending.begin(), pending.begin() + commands[match]->size());
        if (match == 0) {
            OnStartCommand(printer);
        } else if (match == 1) {
            OnReportCommand(printer);
        } else {
            OnStopCommand(printer);
        }
    }
}

bool NextFrame(SimPrinter &printer, SimChunk *chunk) {
    const SimBehaviour &b = printer.behaviour;
    if (!printer.serving || printer.silenced) {
        return false;
    }
    const uint64_t frame = printer.nextFrame;
    const uint64_t lines = SimLineCount(printer.report);
    // Checked before the end of the report, so a limit equal to the line count withholds the end
    // marker too.
    if (frame > printer.behaviour.silentAfterFrame) {
        printer.silenced = true;
        return false;
    }
    // Reached on the call after the end marker; with serving off, another report command can send
    // the report again from frame 1.
    if (frame > lines + 1) {
        printer.serving = false;
        return false;
    }
    if (frame == lines + 1) {
        if (b.silentBeforeEnd) {
            printer.silenced = true;
            return false;
        }
        PutHeader(&chunk->bytes, b.endMarker, b.secondWord, b.endLength);
    } else {
        std::string &line = printer.lineScratch;
        SimLine(printer.report, frame - 1, &line);
        // lieFrame 0 matches no frame, as numbering starts at 1. Without a lie, a 39-byte line
        // announces 39 in a chunk of 51 bytes.
        const uint32_t announced = frame == b.lieFrame ? b.lieLength : uint32_t(line.size());
        PutHeader(&chunk->bytes, 0, b.secondWord, announced);
        // memcpy, not insert: a hostile report runs to millions of frames.
        chunk->bytes.resize(12 + line.size());
        memcpy(chunk->bytes.data() + 12, line.data(), line.size());
    }
    if (frame == b.shortHeaderFrame) {
        // The resize drops the payload as well, and the cap of 11 keeps the header incomplete
        // whatever length was asked for.
        chunk->bytes.resize(b.shortHeaderBytes < 12 ? b.shortHeaderBytes : 11);
        printer.silenced = true;
    }
    chunk->startsFrame = true;
    printer.nextFrame++;
    return true;
}

} // namespace

std::vector<std::string> SimSplitReport(const std::string &fileBytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A "\n" at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    while (start < fileBytes.size()) {
        size_t end = fileBytes.find('\n', start);
        if (end == std::string::npos) {
            end = fileBytes.size();
        }
        lines.push_back(fileBytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool SimLoadReportFile(const char *path, std::vector<std::string> *lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    *lines = SimSplitReport(bytes);
    return true;
}

uint64_t SimLineCount(const SimReport &report) {
    if (!report.filler) {
        return report.lines.size();
    }
    const uint32_t lineBytes = FillerLineBytes(report);
    // Rounds up by the remainder, since adding lineBytes - 1 first could overflow.
    return report.fillerBytes / lineBytes + (report.fillerBytes % lineBytes != 0 ? 1 : 0);
}

void SimLine(const SimReport &report, uint64_t index, std::string *line) {
    if (!report.filler) {
        *line = report.lines[index];
        return;
    }
    const uint32_t lineBytes = FillerLineBytes(report);
    const uint64_t count = SimLineCount(report);
    // 200 bytes at 80 per line make 3 lines of 80, 80 and 200 - 160 = 40 bytes, so payloads of 79,
    // 79 and 39. The index must be below the count.
    const uint64_t withReturn =
        index + 1 < count ? lineBytes : report.fillerBytes - (count - 1) * uint64_t(lineBytes);
    const size_t payload = size_t(withReturn - 1);
    // "Line 000000042: ABC...": a key and a value, like the report's own
    // lines, cut to the length asked for.
    char prefix[40];
    const int prefixLength =
        snprintf(prefix, sizeof prefix, "Line %09llu: ", (unsigned long long)(index + 1));
    line->resize(payload);
    size_t at = size_t(prefixLength) < payload ? size_t(prefixLength) : payload;
    memcpy(&(*line)[0], prefix, at);
    // One long run of the pattern, so a line takes one copy or a few.
    static const std::string run = [] {
        std::string r;
        // Stops at 67 whole patterns of 62 characters, 4154 bytes, so copies laid end to end carry
        // the pattern on unbroken.
        while (r.size() < 4096) {
            r += kFillerPattern;
        }
        return r;
    }();
    while (at < payload) {
        size_t n = payload - at < run.size() ? payload - at : run.size();
        memcpy(&(*line)[at], run.data(), n);
        at += n;
    }
}

std::string SimReportText(const SimReport &report) {
    std::string text;
    std::string line;
    const uint64_t count = SimLineCount(report);
    for (uint64_t i = 0; i < count; i++) {
        SimLine(report, i, &line);
        text += line;
        text += '\r';
    }
    return text;
}

void SimReceive(SimPrinter &printer, const uint8_t *data, size_t count) {
    // hostBytes keeps the full record, while ParseHost eats pendingHost from the front.
    printer.hostBytes.insert(printer.hostBytes.end(), data, data + count);
    printer.pendingHost.insert(printer.pendingHost.end(), data, data + count);
    ParseHost(printer);
}

bool SimNextChunk(SimPrinter &printer, SimChunk *chunk) {
    // Replies go before frames, so a start and a report command in one write still yield the start
    // reply first.
    if (!printer.ready.empty()) {
        *chunk = printer.ready.front();
        printer.ready.erase(printer.ready.begin());
        return true;
    }
    return NextFrame(printer, chunk);
}
