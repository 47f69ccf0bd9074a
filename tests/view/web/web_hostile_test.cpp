// The web view against a hostile peer on the same machine: requests past
// every bound, a ping flood, idle sockets by the thousand, foreign Host
// names, guessed tokens and bad token and TLS files. Each attack is watched
// from outside: the view's resident memory read from /proc, its CPU time, and
// the gaps between its redraws (its --trace) while data comes in steadily.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ViewProgram.h"
#include "WebClients.h"

namespace tolvar::test {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The view's resident memory, in bytes.
// Under AddressSanitizer the allocator keeps what is freed in quarantine and
// pads every block: the view's resident memory says nothing about its own
// bounds there, and only the answers and the redraws are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssCounts = false;
#else
constexpr bool kRssCounts = true;
#endif

qint64 Rss(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// The CPU time the view has used, in clock ticks.
qint64 CpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray all = f.readAll();
    const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');  // from the state on
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();             // utime, stime
}

int OpenFds(qint64 pid) { return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).count()) - 2; }

// Lines for the view's standard input through a named pipe, 20 a second from
// a thread of their own, so that the view redraws at every turn of 10 a
// second whatever the check's own loop is doing.
class Feeder {
public:
    explicit Feeder(int bars = 3) : fifo_(dir_.filePath("in")) {
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
        thread_ = std::thread([this, bars] {
            const int fd = ::open(QFile::encodeName(fifo_).constData(), O_WRONLY);
            for (int i = 0; fd >= 0 && !stop_; ++i) {
                QByteArrayList values;
                for (int bar = 0; bar < bars; ++bar) values << QByteArray::number(10 + (i + 7 * bar) % 80);
                const QByteArray line = values.join(',') + "\n";
                if (::write(fd, line.constData(), std::size_t(line.size())) < 0) break;
                std::this_thread::sleep_for(50ms);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~Feeder() {
        stop_ = true;
        // A reader that never came: open it to let the writer's open return.
        const int fd = ::open(QFile::encodeName(fifo_).constData(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        if (fd >= 0) ::close(fd);
    }
    std::function<void(QProcess&)> input() const {
        return [path = fifo_](QProcess& p) { p.setStandardInputFile(path); };
    }

private:
    QTemporaryDir dir_;
    QString fifo_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The view at 10 redraws a second, fed steadily, its redraws traced.
struct Watched {
    explicit Watched(const QStringList& extra = {}, int bars = 3)
        : feeder(bars), served(QStringList{"--serve", "0", "--max-fps", "10", "--trace"} + extra, "-", feeder.input()) {
        EXPECT_TRUE(served.run.waitTrace(20)) << "the view redraws as data comes";
        baseRss = Rss(served.run.pid());
    }
    qint64 pid() const { return served.run.pid(); }
    // The longest gap between two redraws the view traced since `fromMs` (its own clock).
    qint64 longestGapSince(qint64 fromMs) {
        RunEventsFor(300ms);  // the last lines read
        qint64 longest = 0, last = -1;
        for (const Trace& t : served.run.trace) {
            if (t.timeMs < fromMs) continue;
            if (last >= 0) longest = std::max(longest, t.timeMs - last);
            last = t.timeMs;
        }
        return longest;
    }
    qint64 lastTraceMs() const { return served.run.trace.empty() ? 0 : served.run.trace.back().timeMs; }
    // The redraws traced from `fromMs` on (the view's clock).
    std::size_t redrawsSince(qint64 fromMs) const {
        return std::size_t(std::count_if(served.run.trace.begin(), served.run.trace.end(),
                                         [&](const Trace& t) { return t.timeMs >= fromMs; }));
    }
    Feeder feeder;
    Served served;
    qint64 baseRss = 0;
};

// Mount(attack): a head sent once, then `filler` again and again, up to `total`
// bytes, as fast as the view takes them. It ends when the view closes the
// connection, or takes nothing for 3 s, or after 20 s; the largest RSS seen
// on the way (sampled from /proc) is kept.
struct Attack {
    QByteArray head, filler;
    qint64 total;
};

struct Outcome {
    qint64 peakRss = 0;
    bool closedByView = false;
    QByteArray answer;  // what the view sent back, if it was read
};

Outcome Mount(Watched& w, const Attack& attack, bool readAnswers) {
    Raw raw(w.served.port);
    EXPECT_TRUE(raw.connected());
    Outcome o;
    QByteArray pending = attack.head;
    qint64 sent = 0;
    auto lastProgress = Clock::now();
    const auto end = Clock::now() + 20s;
    auto lastSample = Clock::now() - 1s;
    while (Clock::now() < end && Clock::now() - lastProgress < 3s) {
        if (pending.isEmpty()) {
            if (sent >= attack.total) break;
            pending = attack.filler;
        }
        std::size_t n = 0;
        if (!raw.send(pending.constData(), std::size_t(pending.size()), &n)) {
            o.closedByView = true;
            break;
        }
        if (n > 0) {
            pending.remove(0, qsizetype(n));
            sent += qint64(n);
            lastProgress = Clock::now();
        } else {
            ::usleep(2000);
        }
        if (Clock::now() - lastSample > 50ms) {
            o.peakRss = std::max(o.peakRss, Rss(w.pid()));
            lastSample = Clock::now();
            QCoreApplication::processEvents();  // the trace keeps being read
            if (readAnswers) {
                bool closed = false;
                o.answer += raw.receive(&closed);
                if (closed) {
                    o.closedByView = true;
                    break;
                }
            }
        }
    }
    o.peakRss = std::max(o.peakRss, Rss(w.pid()));
    if (readAnswers) {
        raw.closedWithin(2s);
        o.answer += raw.receive();
    }
    return o;
}

QByteArray HostLine(quint16 port) { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }

constexpr char kToken[] = "s3cret+token-of-24-chars";

// Every request within its bounds: heads, bodies, chunked bodies and
// pipelined requests whose answers are never read cost the view at most
// 32 MiB while they last, that much is given back within 5 s of the close,
// and the desktop's redraws go on at their pace (gaps under 3 periods).
TEST(WebHostile, RequestsPastTheirBoundsCostNoMemoryAndHoldUpNoRedraw) {
    QTemporaryDir dir;
    const QString tokenFile = InDir(dir, "token", QByteArray(kToken) + "\n");
    ::chmod(QFile::encodeName(tokenFile).constData(), 0600);
    Watched w({"--serve-token-file", tokenFile});
    const QByteArray host = HostLine(w.served.port);
    const QByteArray get = "GET / HTTP/1.1\r\n" + host + "\r\n";
    const QByteArray authorised = "GET / HTTP/1.1\r\n" + host + "Authorization: Bearer " + kToken + "\r\n\r\n";
    const qint64 big = 256 * kMiB;
    const struct {
        const char* name;
        Attack attack;
        int status;  // 0: none read
    } cases[] = {
        {"pipelined GETs never read", {{}, authorised.repeated(64), 27 * kMiB}, 0},
        {"pipelined 401s never read", {{}, get.repeated(64), 27 * kMiB}, 0},
        {"a 256 MB request line", {"GET /", QByteArray(65536, 'a'), big}, 414},
        {"a 256 MB header", {"GET / HTTP/1.1\r\n" + host + "X-Fill: ", QByteArray(65536, 'a'), big}, 431},
        {"a 256 MB login body",
         {"POST /login HTTP/1.1\r\n" + host + "Content-Length: 268435456\r\n\r\n", QByteArray(65536, 'a'), big},
         413},
        {"a chunked login body",
         {"POST /login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
          "10000\r\n" + QByteArray(65536, 'a') + "\r\n", big},
         413},
        {"a body where none is taken",
         {"GET / HTTP/1.1\r\n" + host + "Content-Length: 268435456\r\n\r\n", QByteArray(65536, 'a'), big}, 413},
    };
    for (const auto& c : cases) {
        const qint64 from = w.lastTraceMs();
        const Outcome o = Mount(w, c.attack, c.status != 0);
        if (kRssCounts) {
            EXPECT_LE(o.peakRss - w.baseRss, 32 * kMiB) << c.name << ": the view grew from " << w.baseRss / kMiB << " MiB";
        }
        if (c.status != 0) {
            EXPECT_TRUE(o.answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' '))
                << c.name << ": " << o.answer.left(80).toStdString();
            EXPECT_TRUE(o.closedByView) << c.name;
        }
        if (kRssCounts) {
            EXPECT_TRUE(WaitUntil([&] { return Rss(w.pid()) - w.baseRss <= 16 * kMiB; }, 5s))
                << c.name << ": " << (Rss(w.pid()) - w.baseRss) / kMiB << " MiB kept after the close";
        }
        EXPECT_LT(w.longestGapSince(from), 300) << c.name << ": the longest gap between two redraws, in ms";
    }
    // And the view still serves.
    EXPECT_EQ(Http(w.served.port, "GET", "/", "Authorization: Bearer " + QByteArray(kToken) + "\r\n").status, 200);
}

// A WebSocket handshake on a raw connection.
QByteArray Handshake(quint16 port, const QByteArray& host = {}) {
    return "GET /socket HTTP/1.1\r\n" + (host.isEmpty() ? HostLine(port) : "Host: " + host + "\r\n") +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A client frame: FIN and the opcode (and first, RSV1 to RSV3 as the high
// bits under FIN), the mask bit with a length under 126 or 126 and two bytes
// of it, a mask of zeros (the payload as it is).
QByteArray ClientFrame(quint8 opcode, const QByteArray& payload, bool masked = true, quint8 first = 0x80) {
    QByteArray f;
    f.append(char(first | opcode));
    if (payload.size() < 126) {
        f.append(char((masked ? 0x80 : 0) | payload.size()));
    } else {
        f.append(char((masked ? 0x80 : 0) | 126));
        f.append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    }
    if (masked) f.append(4, '\0');
    return f + payload;
}

// The view's frames in what it sent after its handshake: (opcode, payload) each,
// unmasked, lengths of 7, 16 or 64 bits.
std::vector<std::pair<int, QByteArray>> ServerFrames(const QByteArray& bytes) {
    std::vector<std::pair<int, QByteArray>> frames;
    qsizetype at = bytes.indexOf("\r\n\r\n");
    if (at < 0) return frames;
    at += 4;
    while (at + 2 <= bytes.size()) {
        const int opcode = uchar(bytes[at]) & 0x0F;
        quint64 length = uchar(bytes[at + 1]) & 0x7F;
        qsizetype head = 2;
        if (length >= 126) {
            const int n = length == 126 ? 2 : 8;
            if (at + 2 + n > bytes.size()) break;
            length = 0;
            for (int k = 0; k < n; ++k) length = length << 8 | uchar(bytes[at + 2 + k]);
            head += n;
        }
        if (at + head + qsizetype(length) > bytes.size()) break;
        frames.emplace_back(opcode, bytes.mid(at + head, qsizetype(length)));
        at += head + qsizetype(length);
    }
    return frames;
}

// After a good handshake (its accept key RFC 6455's own example's), a frame
// that breaks the protocol is answered with a close frame of its code, and
// the connection is closed: unmasked, a reserved bit or opcode (1002), text
// that is not UTF-8 (1007), a message longer than a click (1009).
TEST(WebHostile, FramesThatBreakTheProtocolCloseWithItsCode) {
    Served s({"--serve", "0"});
    const struct {
        const char* name;
        QByteArray frame;
        int code;
    } cases[] = {
        {"an unmasked text frame", ClientFrame(0x1, R"({"type":"overview"})", false), 1002},
        {"RSV1 set", ClientFrame(0x1, R"({"type":"overview"})", true, 0xC0), 1002},
        {"a reserved opcode", ClientFrame(0x3, "x"), 1002},
        {"text that is not UTF-8", ClientFrame(0x1, "\xC3\x28"), 1007},
        {"a text of 5,000 bytes", ClientFrame(0x1, QByteArray(5000, 'x')), 1009},
    };
    for (const auto& c : cases) {
        Raw r(s.port);
        r.write(Handshake(s.port));
        QByteArray answer;
        ASSERT_TRUE(WaitUntil([&] { return (answer += r.receive()).contains("\r\n\r\n"); }, 10s)) << c.name;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 101 ")) << c.name << ": " << answer.left(40).toStdString();
        EXPECT_TRUE(answer.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << answer.toStdString();
        r.write(c.frame);
        answer += r.readToEnd();
        const auto frames = ServerFrames(answer);
        const auto close = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.first == 0x8; });
        ASSERT_NE(close, frames.end()) << c.name << ": no close frame in " << frames.size() << " frames";
        ASSERT_GE(close->second.size(), 2) << c.name;
        EXPECT_EQ(uchar(close->second[0]) << 8 | uchar(close->second[1]), c.code) << c.name;
        EXPECT_EQ(close + 1, frames.end()) << c.name << ": nothing after the close";
        EXPECT_TRUE(r.closedWithin(0ms)) << c.name << ": the connection is closed";
    }
    // A handshake of another version, or with a key that is not 16 bytes, is refused.
    for (const auto& [from, to, status] : {std::tuple{"Version: 13", "Version: 8", 426},
                                           std::tuple{"dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ=", 400}}) {
        Raw bad(s.port);
        bad.write(Handshake(s.port).replace(from, to));
        EXPECT_TRUE(bad.readToEnd().startsWith("HTTP/1.1 " + QByteArray::number(status) + ' ')) << to;
    }
    // A ping is answered with its own payload, and the view goes on.
    Raw r(s.port);
    r.write(Handshake(s.port));
    r.write(ClientFrame(0x9, "are you there"));
    QByteArray all;
    EXPECT_TRUE(WaitUntil([&] {
        all += r.receive();
        const auto frames = ServerFrames(all);
        return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.first == 0xA && f.second == "are you there"; });
    }, 10s));
    EXPECT_FALSE(r.closedWithin(0ms));
}

// A client that pings and never reads its pongs is dropped, and the view
// keeps its memory and its other clients.
TEST(WebHostile, APingFloodDropsThatClientOnly) {
    Watched w;
    Client other(w.served.port);
    ASSERT_TRUE(other.waitConnected());
    Raw flood(w.served.port, 4096);
    ASSERT_TRUE(flood.connected());
    const Attack attack{Handshake(w.served.port), ClientFrame(0x9, QByteArray(125, 'p')).repeated(512), 8LL << 30};
    const qint64 from = w.lastTraceMs();
    const Outcome o = Mount(w, attack, false);
    EXPECT_TRUE(o.closedByView || flood.closedWithin(5s)) << "the flooding client is dropped";
    if (kRssCounts) {
        EXPECT_LE(o.peakRss - w.baseRss, 32 * kMiB) << "the view grew from " << w.baseRss / kMiB << " MiB";
    }
    EXPECT_LT(w.longestGapSince(from), 300);
    const std::size_t before = other.frames.size();
    EXPECT_TRUE(other.waitFrames(before + 3)) << "the other client is served on";
    EXPECT_FALSE(other.closed);
}

// The view at Debian's usual 1,024 descriptors, 1,100 idle sockets open on
// it: a browser still gets the page, and the view does not spin.
TEST(WebHostile, IdleSocketsByTheThousandLockNoBrowserOutAndCostNoCpu) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1400) GTEST_SKIP() << "the check needs 1,400 descriptors of its own";
    const rlimit mine{limit.rlim_max, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
    Served s({"--serve", "0"}, "-", [](QProcess& p) {
        p.setChildProcessModifier([] {
            const rlimit debian{1024, 1024};
            ::setrlimit(RLIMIT_NOFILE, &debian);
        });
    });
    // One after the other, each connected before the next (a connection the
    // view's queue no longer takes ends the flood).
    std::vector<std::unique_ptr<Raw>> idle;
    while (idle.size() < 1100) {
        idle.push_back(std::make_unique<Raw>(s.port, 0, 2000));
        if (!idle.back()->connected()) break;
    }
    EXPECT_TRUE(idle.back()->connected()) << "the view took " << idle.size() - 1 << " connections, then no more";
    RunEventsFor(1s);
    const qint64 before = CpuTicks(s.run.pid());
    const auto start = Clock::now();
    const Reply page = Http(s.port, "GET", "/");
    EXPECT_EQ(page.status, 200) << "a browser among 1,100 idle sockets";
    EXPECT_LT(Clock::now() - start, 5s);
    RunEventsFor(3s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = double(CpuTicks(s.run.pid()) - before) / double(::sysconf(_SC_CLK_TCK)) / seconds;
    EXPECT_LT(cpu, 0.2) << "the view's share of a core with the idle sockets open";
    EXPECT_LT(OpenFds(s.run.pid()), 1000);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A request that never ends, and a keep-alive connection that sends nothing
// more, are closed by the view; Connection: close and HTTP/1.0 end the
// connection after the answer.
TEST(WebHostile, HalfSentRequestsAndIdleConnectionsAreClosed) {
    Served s({"--serve", "0"});
    std::vector<std::unique_ptr<Raw>> half;
    for (int i = 0; i < 50; ++i) {
        half.push_back(std::make_unique<Raw>(s.port));
        half.back()->write("GET / HTTP/1.1\r\nHost: 127.0.0.1");
    }
    Raw keptAlive(s.port);
    keptAlive.write("GET / HTTP/1.1\r\n" + HostLine(s.port) + "\r\n");
    EXPECT_TRUE(WaitUntil([&] { return keptAlive.receive().startsWith("HTTP/1.1 200"); }, 10s));

    for (const QByteArray& last : {"GET / HTTP/1.1\r\n" + HostLine(s.port) + "Connection: close\r\n\r\n",
                                   QByteArray("GET / HTTP/1.0\r\n\r\n")}) {
        Raw once(s.port);
        once.write(last);
        EXPECT_TRUE(once.closedWithin(5s)) << last.toStdString();
    }
    std::vector<bool> closed(half.size() + 1, false);
    EXPECT_TRUE(WaitUntil([&] {
        for (std::size_t i = 0; i < half.size(); ++i)
            if (!closed[i]) closed[i] = half[i]->closedWithin(0ms);
        if (!closed.back()) closed.back() = keptAlive.closedWithin(0ms);
        return std::all_of(closed.begin(), closed.end(), [](bool c) { return c; });
    }, 40s)) << std::count(closed.begin(), closed.end(), false) << " of 50 half-sent requests and one idle keep-alive "
                                                                  "connection still open";
}

// Only names of the view reach it: a page under another name that resolves
// to 127.0.0.1 (DNS rebinding) gets 403, on HTTP and on the socket.
TEST(WebHostile, OnlyItsOwnNamesReachTheView) {
    Served s({"--serve", "0", "--serve-host", "panel.plant.example"});
    const QByteArray port = QByteArray::number(s.port);
    const struct {
        QByteArray request;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port, 200},
        {"GET / HTTP/1.1\r\nHost: localhost:" + port, 200},
        {"GET / HTTP/1.1\r\nHost: LOCALHOST:" + port, 200},
        {"GET / HTTP/1.1\r\nHost: [::1]:" + port, 200},
        {"GET / HTTP/1.1\r\nHost: panel.plant.example:" + port, 200},
        {"GET / HTTP/1.1\r\nHost: attacker.example:" + port, 403},
        {"GET / HTTP/1.1\r\nHost: localhost.attacker.example:" + port, 403},
        {"GET / HTTP/1.1\r\nHost: 10.1.2.3:" + port, 403},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1", 421},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(s.port + 1), 421},
        {"GET / HTTP/1.1\r\nHost: a b", 400},
        {"GET / HTTP/1.1", 400},
        {"GET / HTTP/1.0", 200},
    };
    for (const auto& c : cases) {
        Raw r(s.port);
        r.write(c.request + "\r\nConnection: close\r\n\r\n");
        const QByteArray answer = r.readToEnd();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' '))
            << c.request.toStdString() << " -> " << answer.left(40).toStdString();
    }
    const struct {
        QByteArray host;
        QByteArray origin;
        bool taken;
    } sockets[] = {
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port, true},
        {"localhost:" + port, "http://localhost:" + port, true},
        {"attacker.example:" + port, "http://attacker.example:" + port, false},
        {"127.0.0.1:" + port, "http://attacker.example:" + port, false},
    };
    for (const auto& c : sockets) {
        Raw r(s.port);
        r.write(Handshake(s.port, c.host).replace("\r\n\r\n", "\r\nOrigin: " + c.origin + "\r\n\r\n"));
        QByteArray answer;
        WaitUntil([&] { return (answer += r.receive()).contains("\r\n\r\n"); }, 10s);
        EXPECT_TRUE(answer.startsWith(c.taken ? "HTTP/1.1 101" : "HTTP/1.1 403"))
            << c.host.toStdString() << " from " << c.origin.toStdString() << ": " << answer.left(40).toStdString();
    }
}

// 64 browsers that each select a bar (two to a bar of the 32 the picture
// holds: bar i at columns 72 + 16 i to 79 + 16 i, clicked 10 rows above the
// baseline H - 36) neither slow the desktop (9 redraws a second of its 10 at
// least) nor starve a browser that selects nothing (it misses at most 5 % of
// the redraws), and each gets its readout within a few seconds.
TEST(WebHostile, SixtyFourSelectingBrowsersSlowNeitherTheWindowNorTheOthers) {
    Watched w({}, 32);
    Client plain(w.served.port);
    ASSERT_TRUE(plain.waitFrames(1));
    const QImage first = plain.frames.back().convertToFormat(QImage::Format_RGB32);
    const auto p = FindPictures(first);
    ASSERT_EQ(p.size(), 1u);
    std::vector<std::unique_ptr<Client>> selecting;
    for (int k = 0; k < 64; ++k) {
        selecting.push_back(std::make_unique<Client>(w.served.port));
        selecting.back()->decode = false;  // the check's own time goes to the plain browser's pictures
    }
    for (auto& c : selecting) ASSERT_TRUE(c->waitFrames(1));
    for (int k = 0; k < 64; ++k) {
        const QPoint at = p[0].origin + QPoint(72 + 16 * (k % 32) + 4, p[0].size.height() - 36 - 10);
        selecting[std::size_t(k)]->socket.sendTextMessage(
            QStringLiteral(R"({"type":"select","indicator":0,"x":%1,"y":%2})").arg(at.x()).arg(at.y()));
    }
    RunEventsFor(1s);
    const qint64 from = w.lastTraceMs();
    const std::size_t framesBefore = plain.frames.size();
    RunEventsFor(10s);
    const qint64 to = w.lastTraceMs();
    const std::size_t redraws = w.redrawsSince(from) - 1;
    const std::size_t frames = plain.frames.size() - framesBefore;
    EXPECT_GE(double(redraws) * 1000 / double(to - from), 9.0) << redraws << " redraws in " << to - from << " ms";
    EXPECT_GE(double(frames), 0.95 * double(redraws)) << frames << " pictures for " << redraws << " redraws"
                                                       << (plain.closed ? ", closed: " : "")
                                                       << plain.socket.closeReason().toStdString();
    // Every selecting browser has had its own pictures meanwhile.
    for (std::size_t k = 0; k < selecting.size(); ++k)
        EXPECT_GE(selecting[k]->frames.size(), 3u) << "browser " << k;
}

QByteArray LoginCookie(quint16 port, const QByteArray& token) {
    const Reply login = Http(port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                             "token=" + QUrl::toPercentEncoding(QString::fromLatin1(token)));
    EXPECT_EQ(login.status, 303);
    return login.header("Set-Cookie");
}

// The login gives a session named after the port, never the token; two views
// on one host with their own tokens keep their own sessions.
TEST(WebHostile, CookiesHoldSessionsNotTheToken) {
    QTemporaryDir dir;
    const QByteArray tokens[] = {"first-view-token-0123456789", "second-view-token-9876543210"};
    Served a({"--serve", "0", "--serve-token-file", InDir(dir, "a", tokens[0])});
    Served b({"--serve", "0", "--serve-token-file", InDir(dir, "b", tokens[1])});
    const QByteArray cookieA = LoginCookie(a.port, tokens[0]), cookieB = LoginCookie(b.port, tokens[1]);
    for (const auto& [cookie, port, token] : {std::tuple{cookieA, a.port, tokens[0]}, std::tuple{cookieB, b.port, tokens[1]}}) {
        EXPECT_TRUE(cookie.startsWith("tolvar_session_" + QByteArray::number(port) + '=')) << cookie.toStdString();
        EXPECT_FALSE(cookie.contains(token)) << cookie.toStdString();
        EXPECT_FALSE(cookie.contains(QUrl::toPercentEncoding(QString::fromLatin1(token)))) << cookie.toStdString();
        EXPECT_TRUE(cookie.contains("Max-Age=")) << cookie.toStdString();
        EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.toStdString();
    }
    // A browser sends a host's cookies to every port: both at once, to each view.
    const QByteArray both = "Cookie: " + cookieA.split(';').front() + "; " + cookieB.split(';').front() + "\r\n";
    EXPECT_EQ(Http(a.port, "GET", "/", both).status, 200);
    EXPECT_EQ(Http(b.port, "GET", "/", both).status, 200);
    Client socket(a.port, {}, false, {{"Cookie", both.mid(8).trimmed()}});
    EXPECT_TRUE(socket.waitConnected()) << "the session opens the socket";
    EXPECT_EQ(Http(a.port, "GET", "/", "Cookie: tolvar_session_" + QByteArray::number(a.port) + "=made-up\r\n").status, 401);
    EXPECT_EQ(Http(a.port, "GET", "/", "Cookie: " + cookieB.split(';').front() + "\r\n").status, 401)
        << "one view's session is nothing to another";
}

// Wrong tokens are answered late, the address is refused after a few, and the
// log says so without a line for each.
TEST(WebHostile, WrongTokensAreSlowedLimitedAndLogged) {
    QTemporaryDir dir;
    Served s({"--serve", "0", "--serve-token-file", InDir(dir, "token", kToken)});
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Http(s.port, "POST", "/login", {}, "token=guess" + QByteArray::number(i)).status, 401);
    EXPECT_GE(Clock::now() - start, 4s) << "five wrong tokens are answered a second late each";
    const Reply locked = Http(s.port, "POST", "/login", {}, "token=" + QUrl::toPercentEncoding(kToken));
    EXPECT_EQ(locked.status, 429) << "the right token too, from an address that guessed";
    EXPECT_FALSE(locked.header("Retry-After").isEmpty());
    EXPECT_EQ(Http(s.port, "GET", "/", "Authorization: Bearer " + QByteArray(kToken) + "\r\n").status, 429);
    EXPECT_EQ(s.run.stderrText().count("wrong token"), 1) << s.run.stderrText().toStdString();
    EXPECT_TRUE(s.run.stderrText().contains("a wrong token from 127.0.0.1")) << s.run.stderrText().toStdString();
    EXPECT_FALSE(s.run.stderrText().contains(kToken));
}

// What is wrong with the token file or the TLS pair stops the view before it
// serves, each with its file and its reason; a token others can read is said.
TEST(WebHostile, TokenAndTlsFilesAreCheckedAtStart) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem"), other = dir.filePath("other.pem");
    ASSERT_TRUE(MakeCertificate(cert, key));
    ASSERT_TRUE(MakeCertificate(dir.filePath("other-cert.pem"), other));
    const QString shortToken = InDir(dir, "short", "tooshort\n"), garbage = InDir(dir, "garbage", "not a certificate\n");
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--serve-token-file", shortToken}, "is 8 characters long; it takes 16 at least"},
        {{"--serve-token-file", "/dev/zero"}, "'/dev/zero' is longer than 4096 bytes"},
        {{"--serve-token-file", InDir(dir, "empty", "\n")}, "holds no token"},
        {{"--serve-cert", cert, "--serve-key", other}, "is not the key of the certificate in"},
        {{"--serve-cert", garbage, "--serve-key", key}, "--serve-cert: '" },
        {{"--serve-cert", cert, "--serve-key", garbage}, "holds no PEM private key"},
        {{"--serve-cert", cert, "--serve-key", "/nonexistent/key.pem"}, "--serve-key: cannot read '/nonexistent/key.pem'"},
    };
    for (const auto& c : cases) {
        ViewRun run(QStringList{"--serve", "0"} + c.args + QStringList{"-"});
        run.closeInput();
        EXPECT_EQ(run.waitExit(), 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.stderrText().contains(c.says)) << run.stderrText().toStdString();
        EXPECT_FALSE(run.stderrText().contains("serving")) << run.stderrText().toStdString();
    }
    const QString open = InDir(dir, "open", kToken), closed = InDir(dir, "closed", kToken);
    ::chmod(QFile::encodeName(open).constData(), 0644);
    ::chmod(QFile::encodeName(closed).constData(), 0600);
    Served readable({"--serve", "0", "--serve-token-file", open});
    EXPECT_TRUE(readable.run.stderrText().contains("can be read by others (mode 0644): chmod 600 it"))
        << readable.run.stderrText().toStdString();
    Served kept({"--serve", "0", "--serve-token-file", closed});
    EXPECT_FALSE(kept.run.stderrText().contains("can be read by others")) << kept.run.stderrText().toStdString();
}

// Over TLS every answer tells the browser to keep to https.
TEST(WebHostile, TlsAnswersCarryHsts) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    ASSERT_TRUE(MakeCertificate(cert, key));
    Served s({"--serve", "0", "--serve-cert", cert, "--serve-key", key});
    QSslSocket tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.connectToHostEncrypted("127.0.0.1", s.port);
    ASSERT_TRUE(WaitUntil([&] { return tls.isEncrypted(); }, 10s));
    tls.write("GET / HTTP/1.1\r\n" + HostLine(s.port) + "Connection: close\r\n\r\n");
    QByteArray answer;
    WaitUntil([&] {
        answer += tls.readAll();
        return tls.state() == QAbstractSocket::UnconnectedState || answer.contains("</html>");
    }, 10s);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(40).toStdString();
    EXPECT_TRUE(answer.contains("Strict-Transport-Security: max-age=")) << answer.left(600).toStdString();
}

}  // namespace
}  // namespace tolvar::test
