// The printer's side of the report exchange, as one model shared by the
// native tests (behind the fake link) and the FIFO server nbqsim (for the
// Wine tests and the demo).
//
// The model is fed the host's bytes as they come and hands out the printer's
// answer as chunks, one per transfer the printer makes (a start reply, a
// frame, a stop reply). Frames are produced on demand, so a report of any
// size, even one announcing more than 4 GiB in all, costs no more memory than
// one frame. Every misbehaviour a test needs is a field of SimBehaviour; the
// defaults describe a well-behaved printer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const uint64_t kSimNever = UINT64_MAX;

// Frames are numbered from 1 in the order sent; with n report lines, frames
// 1..n carry the lines and frame n + 1 is the end marker.
struct SimBehaviour {
    // Start reply: byte number startReplyWrongByte (0..7) is sent increased
    // by one; only the first startReplyLength bytes are sent (0..8).
    int startReplyWrongByte = -1;
    uint32_t startReplyLength = 8;
    // Falls silent right after the start reply: no frame, no stop reply.
    bool silentAfterStart = false;
    // Sends frames 1..silentAfterFrame and then nothing until the stop
    // command (0: nothing at all after the report command).
    uint64_t silentAfterFrame = kSimNever;
    // Sends every line frame but never the end marker.
    bool silentBeforeEnd = false;
    // Frame shortHeaderFrame goes out as only its first shortHeaderBytes
    // header bytes (0..11); the printer is silent after it.
    uint64_t shortHeaderFrame = 0;
    uint32_t shortHeaderBytes = 11;
    // Line frame lieFrame announces lieLength in its header but carries the
    // line's real bytes.
    uint64_t lieFrame = 0;
    uint32_t lieLength = 0;
    // The header's second word, in every frame.
    uint32_t secondWord = 0;
    // The end marker frame: its first and third words.
    uint32_t endMarker = 1;
    uint32_t endLength = 0;
    // The stop reply; none at all when stopReply is false.
    bool stopReply = true;
    std::string stopReplyBytes = "MAA-DONE";
    // Pause before each frame; honoured by the FIFO server only.
    uint32_t frameDelayMs = 0;
};

// The report the printer serves: a list of lines, or a generated filler.
struct SimReport {
    std::vector<std::string> lines;
    // Filler: text of exactly fillerBytes bytes counting one "\r" per line,
    // every line fillerLineBytes long with its "\r" except the last, which
    // takes the rest.
    bool filler = false;
    uint64_t fillerBytes = 0;
    uint32_t fillerLineBytes = 80;
};

struct SimChunk {
    std::vector<uint8_t> bytes;
    // True when the chunk begins a frame (a pause may go before it).
    bool startsFrame = false;
};

struct SimPrinter {
    SimBehaviour behaviour;
    SimReport report;

    // Every byte the host sent, in order, and what the model made of it.
    std::vector<uint8_t> hostBytes;
    uint32_t startCommands = 0;
    uint32_t reportCommands = 0;
    uint32_t stopCommands = 0;
    // Host bytes that belonged to no command and were skipped.
    uint64_t strayHostBytes = 0;

    // Internal state of the running exchange.
    std::vector<uint8_t> pendingHost;
    std::vector<SimChunk> ready;
    bool inService = false;
    bool serving = false;
    bool silenced = false;
    uint64_t nextFrame = 1;
    std::string lineScratch;
};

// Splits a report file's bytes into lines: on "\n" only, every other byte
// ("\r" and NUL included) kept; a last line without "\n" still counts.
std::vector<std::string> SimSplitReport(const std::string &fileBytes);
// Reads a report file into lines; false when the file cannot be read.
bool SimLoadReportFile(const char *path, std::vector<std::string> *lines);

uint64_t SimLineCount(const SimReport &report);
// The payload of line index (0-based), without the "\r".
void SimLine(const SimReport &report, uint64_t index, std::string *line);
// The whole report text as the exchange stores it (each line + "\r").
std::string SimReportText(const SimReport &report);

// Takes bytes the host wrote.
void SimReceive(SimPrinter &printer, const uint8_t *data, size_t count);
// The next chunk the printer sends; false while it has nothing to send.
bool SimNextChunk(SimPrinter &printer, SimChunk *chunk);

// The messages of the exchange, byte for byte.
extern const std::string kSimStartCommand;
extern const std::string kSimStartReply;
extern const std::string kSimReportCommand;
extern const std::string kSimStopCommand;
