// nbqsim: the simulated printer as a Linux process, serving the printer's
// two pipe files as FIFOs so the real program under Wine talks to it through
// its unmodified printer link.
//
// Both FIFOs are opened read-write and held for the whole run: Linux throws
// away a FIFO's buffered bytes when its last handle closes, and holding the
// printer-to-host FIFO ourselves also lets us take back bytes the host never
// read. The answer is written as soon as the pipe takes it (the host's reads
// then complete at once, as they do against a real printer with buffered
// output), except where a per-frame delay is asked for. All printer logic
// lives in the shared model; this file only moves bytes and keeps time.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/simprinter/sim_model.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

// A host reads the stop reply right after writing the stop command. If the
// reply still sits unread this long after it went out, the host took
// leftovers of the exchange as its stop reply instead, and the reply would
// be read as the next exchange's start reply: it is taken back. Should a
// slow host lose its stop reply this way, that costs it one read wait and
// never changes an outcome; a stale reply would fail the next exchange.
const int64_t kStaleOutputMs = 150;

void OnSignal(int) {
    stopRequested = 1;
}

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ParseNumber(const char *text, uint64_t max, uint64_t *value) {
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *value = v;
    return true;
}

// "K:N" or, when the second part is optional, "K".
bool ParsePair(const char *text, uint64_t maxFirst, uint64_t maxSecond, bool secondOptional,
               uint64_t *first, uint64_t *second) {
    if (text == nullptr) {
        return false;
    }
    std::string s(text);
    size_t colon = s.find(':');
    if (colon == std::string::npos) {
        return secondOptional && ParseNumber(s.c_str(), maxFirst, first);
    }
    return ParseNumber(s.substr(0, colon).c_str(), maxFirst, first) &&
           ParseNumber(s.substr(colon + 1).c_str(), maxSecond, second);
}

// A number up to `max` into a field of any unsigned or int type.
template <typename Field> bool SetNumber(const char *text, uint64_t max, Field *field) {
    uint64_t value = 0;
    if (!ParseNumber(text, max, &value)) {
        return false;
    }
    *field = Field(value);
    return true;
}

bool Fail(const char *what, const char *detail) {
    fprintf(stderr, "nbqsim: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return false;
}

struct Options {
    std::string pipes;
    std::string hostLog;
    const char *reportFile = nullptr;
};

// What an option's handler may set: the process's own settings and the
// simulated printer. `value` is the next argument (null at the end of the
// command line) for an option with a value, null for a flag.
struct Target {
    Options &options;
    SimPrinter &printer;
    SimBehaviour &b;
};

// One command-line option: its name, the placeholder of its value (null for a
// flag), the --help section it is listed under, its --help text (lines after
// the first are indented under it), and what it does. This table is the whole
// option list: the parser, --help and the README check all read it.
struct OptionRow {
    const char *name;
    const char *value;
    const char *section;
    const char *help;
    bool (*apply)(const char *value, Target &t);
};

void PrintHelp();

const char kGeneral[] = "General:";
const char kReport[] =
    "Report (neither --report nor --filler: an empty report, the end marker only):";
const char kStartReply[] = "Start reply:";
const char kSilence[] = "Silence (the printer stops sending; the stop command is still answered\n"
                        "unless noted):";
const char kFrames[] = "Frames:";
const char kStopReply[] = "Stop reply:";

const OptionRow kOptionTable[] = {
    {"--pipes", "DIR", kGeneral, "serve DIR/PIPE00 and DIR/PIPE01 (required)",
     [](const char *v, Target &t) { return v != nullptr && (t.options.pipes = v, true); }},
    {"--host-log", "FILE", kGeneral, "append every host byte received, raw, flushed per read",
     [](const char *v, Target &t) { return v != nullptr && (t.options.hostLog = v, true); }},
    {"--help", nullptr, kGeneral, "print this text and exit (also -h)",
     [](const char *, Target &) {
         PrintHelp();
         exit(0);
         return true;
     }},

    {"--report", "FILE", kReport,
     "one frame per line of FILE; lines split on \"\\n\" only,\n"
     "every other byte (\"\\r\", NUL, ...) kept as it is",
     [](const char *v, Target &t) { return (t.options.reportFile = v) != nullptr; }},
    {"--filler", "N[:L]", kReport,
     "generated report whose text, one \"\\r\" per line counted,\n"
     "is exactly N bytes; lines of L bytes with their \"\\r\"\n"
     "(default 80), the last one shorter",
     [](const char *v, Target &t) {
         uint64_t bytes = 0;
         uint64_t line = 80;
         t.printer.report.filler = true;
         if (!ParsePair(v, UINT64_MAX, UINT32_MAX, true, &bytes, &line) || line < 1) {
             return false;
         }
         t.printer.report.fillerBytes = bytes;
         t.printer.report.fillerLineBytes = uint32_t(line);
         return true;
     }},

    {"--start-reply-wrong-byte", "I", kStartReply, "byte I (0..7) of the start reply is off by one",
     [](const char *v, Target &t) { return SetNumber(v, 7, &t.b.startReplyWrongByte); }},
    {"--start-reply-short", "N", kStartReply, "send only the first N (0..7) bytes of it",
     [](const char *v, Target &t) { return SetNumber(v, 7, &t.b.startReplyLength); }},
    {"--no-start-reply", nullptr, kStartReply, "send no start reply at all",
     [](const char *, Target &t) {
         t.b.startReplyLength = 0;
         return true;
     }},

    {"--silent-after-start", nullptr, kSilence,
     "nothing after the start reply, not even a stop reply",
     [](const char *, Target &t) {
         t.b.silentAfterStart = true;
         return true;
     }},
    {"--silent-after-frame", "K", kSilence, "frames 1..K, then nothing (0: no frame at all)",
     [](const char *v, Target &t) { return SetNumber(v, UINT64_MAX - 1, &t.b.silentAfterFrame); }},
    {"--silent-before-end", nullptr, kSilence, "every line frame, no end marker",
     [](const char *, Target &t) {
         t.b.silentBeforeEnd = true;
         return true;
     }},

    {"--short-header", "K[:N]", kFrames,
     "frame K's header is only N (0..11, default 11)\n"
     "bytes long, and the printer falls silent after it",
     [](const char *v, Target &t) {
         uint64_t frame = 0;
         uint64_t bytes = 11;
         if (!ParsePair(v, UINT64_MAX, 11, true, &frame, &bytes) || frame < 1) {
             return false;
         }
         t.b.shortHeaderFrame = frame;
         t.b.shortHeaderBytes = uint32_t(bytes);
         return true;
     }},
    {"--lie-length", "K:N", kFrames,
     "line frame K announces N payload bytes (any 32-bit\n"
     "value) but carries the line's real bytes; over the\n"
     "FIFO a longer announcement reads on into the next\n"
     "frame, add --silent-after-frame K to prevent that",
     [](const char *v, Target &t) {
         uint64_t frame = 0;
         uint64_t length = 0;
         if (!ParsePair(v, UINT64_MAX, UINT32_MAX, false, &frame, &length) || frame < 1) {
             return false;
         }
         t.b.lieFrame = frame;
         t.b.lieLength = uint32_t(length);
         return true;
     }},
    {"--second-word", "X", kFrames, "second header word of every frame (default 0)",
     [](const char *v, Target &t) { return SetNumber(v, UINT32_MAX, &t.b.secondWord); }},
    {"--end-marker", "V", kFrames, "first word of the end marker frame (default 1)",
     [](const char *v, Target &t) { return SetNumber(v, UINT32_MAX, &t.b.endMarker); }},
    {"--end-length", "N", kFrames,
     "payloadLength in the end marker frame (default 0);\n"
     "no payload bytes are sent after it",
     [](const char *v, Target &t) { return SetNumber(v, UINT32_MAX, &t.b.endLength); }},
    {"--frame-delay-ms", "D", kFrames, "pause D ms (up to an hour) before each frame",
     [](const char *v, Target &t) { return SetNumber(v, 3600000, &t.b.frameDelayMs); }},

    {"--no-stop-reply", nullptr, kStopReply, "do not answer the stop command",
     [](const char *, Target &t) {
         t.b.stopReply = false;
         return true;
     }},
    {"--stop-reply", "TEXT", kStopReply, "answer it with TEXT (default \"MAA-DONE\")",
     [](const char *v, Target &t) { return v != nullptr && (t.b.stopReplyBytes = v, true); }},
};

const char kUsageHead[] =
    "usage: nbqsim --pipes DIR [--report FILE | --filler N[:L]] [--host-log FILE]\n"
    "              [misbehaviour options...]\n"
    "\n"
    "Serves the printer's side of the report exchange on DIR/PIPE00 (host to\n"
    "printer) and DIR/PIPE01 (printer to host), creating both FIFOs if missing.\n"
    "Prints \"ready\" once both are open, serves exchange after exchange, and\n"
    "exits on SIGTERM or SIGINT.\n"
    "\n"
    "Frames are numbered from 1; with n lines, frame n+1 is the end marker.\n"
    "Numbers may be decimal or 0x-hexadecimal.\n";

const char kUsageTail[] =
    "\n"
    "A start command always begins a fresh exchange. A stop command ends it:\n"
    "the printer's unsent bytes and any it sent that the host did not read\n"
    "are discarded before the stop reply goes out; a stop reply still unread\n"
    "150 ms later is discarded too (the host took leftovers for it).\n";

// The option's name and value start a line; its help starts in this column,
// and on a line of its own when the two are longer.
const int kHelpColumn = 31;

void PrintHelp() {
    fputs(kUsageHead, stdout);
    const char *section = nullptr;
    for (const OptionRow &row : kOptionTable) {
        if (row.section != section) {
            section = row.section;
            printf("\n%s\n", section);
        }
        std::string lead =
            std::string("  ") + row.name + (row.value ? " " : "") + (row.value ? row.value : "");
        lead += lead.size() + 1 < size_t(kHelpColumn) ? std::string(kHelpColumn - lead.size(), ' ')
                                                      : "\n" + std::string(kHelpColumn, ' ');
        std::string help = row.help;
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos;
             at += kHelpColumn + 1) {
            help.insert(at + 1, std::string(kHelpColumn, ' '));
        }
        printf("%s%s\n", lead.c_str(), help.c_str());
    }
    fputs(kUsageTail, stdout);
}

const OptionRow *FindOption(const std::string &name) {
    for (const OptionRow &row : kOptionTable) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

bool ParseOptions(int argc, char **argv, Options *options, SimPrinter *printer) {
    Target target{*options, *printer, printer->behaviour};
    for (int i = 1; i < argc; i++) {
        const std::string name = strcmp(argv[i], "-h") == 0 ? "--help" : argv[i];
        const OptionRow *row = FindOption(name);
        if (row == nullptr) {
            return Fail("unknown option (see --help)", name.c_str());
        }
        const char *value = nullptr;
        if (row->value != nullptr) {
            value = i + 1 < argc ? argv[i + 1] : nullptr;
            i++;
        }
        if (!row->apply(value, target)) {
            return Fail("bad or missing value for", name.c_str());
        }
    }
    if (options->pipes.empty()) {
        return Fail("--pipes DIR is required (see --help)", nullptr);
    }
    if (options->reportFile != nullptr && printer->report.filler) {
        return Fail("--report and --filler exclude each other", nullptr);
    }
    if (options->reportFile != nullptr &&
        !SimLoadReportFile(options->reportFile, &printer->report.lines)) {
        return Fail("cannot read report file", options->reportFile);
    }
    return true;
}

bool OpenFifo(const std::string &path, int *fd) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (mkfifo(path.c_str(), 0666) != 0) {
            return Fail("cannot create FIFO", path.c_str());
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        return Fail("exists but is not a FIFO", path.c_str());
    }
    *fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (*fd < 0) {
        return Fail("cannot open FIFO", path.c_str());
    }
    return true;
}

// Takes back whatever the host has not read from the printer-to-host FIFO.
void DrainPrinterFifo(int fd) {
    uint8_t scratch[4096];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
}

int UnreadBytes(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void WriteAll(int fd, const uint8_t *data, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("cannot write host log", strerror(errno));
            return;
        }
        data += n;
        count -= size_t(n);
    }
}

int Serve(SimPrinter &printer, int hostFd, int printerFd, int logFd) {
    SimChunk chunk;
    bool haveChunk = false;
    size_t written = 0;
    int64_t due = 0;
    int64_t lastWrite = NowMs();

    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);

    while (!stopRequested) {
        if (!haveChunk && SimNextChunk(printer, &chunk)) {
            haveChunk = true;
            written = 0;
            due = NowMs() + (chunk.startsFrame ? printer.behaviour.frameDelayMs : 0);
        }
        const int64_t now = NowMs();
        pollfd fds[2] = {{hostFd, POLLIN, 0}, {printerFd, POLLOUT, 0}};
        nfds_t count = 1;
        int64_t timeout = -1;
        if (haveChunk) {
            if (now >= due) {
                count = 2;
            } else {
                timeout = due - now;
            }
        }
        const bool staleWatch = !printer.inService && UnreadBytes(printerFd) > 0;
        if (staleWatch) {
            if (now - lastWrite > kStaleOutputMs) {
                DrainPrinterFifo(printerFd);
            } else if (timeout < 0 || timeout > 20) {
                timeout = 20;
            }
        }
        timespec ts;
        ts.tv_sec = timeout / 1000;
        ts.tv_nsec = (timeout % 1000) * 1000000;
        int ready = ppoll(fds, count, timeout < 0 ? nullptr : &ts, &waitMask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("poll failed", strerror(errno));
            return 2;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t in[4096];
            ssize_t n = read(hostFd, in, sizeof in);
            if (n > 0) {
                if (logFd >= 0) {
                    WriteAll(logFd, in, size_t(n));
                }
                const uint32_t starts = printer.startCommands;
                const uint32_t stops = printer.stopCommands;
                SimReceive(printer, in, size_t(n));
                if (printer.startCommands != starts || printer.stopCommands != stops) {
                    // A new exchange or its end: nothing sent before belongs
                    // to what comes next.
                    haveChunk = false;
                    DrainPrinterFifo(printerFd);
                }
            }
        }
        if (count == 2 && haveChunk && (fds[1].revents & POLLOUT)) {
            ssize_t n =
                write(printerFd, chunk.bytes.data() + written, chunk.bytes.size() - written);
            if (n > 0) {
                written += size_t(n);
                lastWrite = NowMs();
            }
            if (written == chunk.bytes.size()) {
                haveChunk = false;
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    SimPrinter printer;
    if (!ParseOptions(argc, argv, &options, &printer)) {
        return 2;
    }

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int logFd = -1;
    if (!options.hostLog.empty()) {
        logFd = open(options.hostLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (logFd < 0) {
            Fail("cannot open host log", options.hostLog.c_str());
            return 2;
        }
    }
    int hostFd = -1;
    int printerFd = -1;
    if (!OpenFifo(options.pipes + "/PIPE00", &hostFd) ||
        !OpenFifo(options.pipes + "/PIPE01", &printerFd)) {
        return 2;
    }
    printf("ready\n");
    fflush(stdout);

    int status = Serve(printer, hostFd, printerFd, logFd);
    close(hostFd);
    close(printerFd);
    if (logFd >= 0) {
        close(logFd);
    }
    return status;
}
