/*
 * Collects the bytes a magnetic-stripe reader sends over a port, splits them into frames and
 * stores up to three tracks, which callers take one at a time. All state lives in a Core shared
 * through shared_ptr and guarded by a timed mutex. The port callback finds the Core through a
 * global id map, so a callback that arrives after the parser is gone finds nothing and returns.
 * Init must run first: it queries the reader's memory switches for the used tracks, encryption and
 * sentinel mode, and reads the sentinel bytes, before it registers the receiver. Frames are parsed
 * either as STX ... ETX CR LF records or, when encrypted or in sentinel mode 2, by searching each
 * track's start and end sentinels, with a quiet-time thread ending frames that stop early.
 */
#include "printing/msr/CKQTMSRParser.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/Trace.h"
#include "printing/languages/CKQTDeviceConfig.h"

namespace {

constexpr BYTE STX = 0x02;
constexpr BYTE ETX = 0x03;
constexpr BYTE FS = 0x1C;
// Capacity given to the queue at construction and on every reset.
constexpr int kQueueCapacity = 260;
// Size of every reply buffer passed to Query; Query zeroes this many bytes, so each buffer must be
// at least this long.
constexpr int kReplyBytes = 64;
// Every wait for the core lock is bounded by 10 seconds; on timeout the caller returns without
// doing its work.
constexpr int kLockWaitMs = 10000;
const char* const kProcessFn = "CKQTMSRParser::ProcessDataInQueue";

}  // namespace

// Holds the mutable parser state so that the parser object and port callbacks that are still
// running can share it. Members other than anyData and quiet are used under lock.
struct CKQTMSRParser::Core {
    std::timed_mutex lock;
    int logModule = -1;
    Options options;
    CTrackKeys keys;
    CKQTQueue queue{kQueueCapacity};
    // Raw track bytes, one row per track; rows are zeroed before reuse, so MakeTexts can find each
    // track's end with strnlen.
    BYTE bytes[3][kTrackBytes] = {};
    bool hasData[3] = {false, false, false};
    XStringA text[3];
    // Recomputed from hasData after each change, so HasAnyData can read it without the lock.
    std::atomic<bool> anyData{false};
    // Counts every change of the receive queue, so a quiet time that ends after
    // more bytes came, or after the queue was dropped, ends nothing.
    unsigned long long queueChanges = 0;

    // Ends a sentinel-delimited frame that stopped after a track other than the last
    // one once no byte has come for the quiet time. Its thread starts with the first
    // such frame; it takes the main lock only after letting go of its own.
    struct QuietTimer {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
        bool armed = false;
        std::chrono::steady_clock::time_point due;
        unsigned long long changes = 0;
        std::thread thread;
    } quiet;

    // The timer thread's loop uses this Core, so the thread is stopped and joined before anything
    // is wiped.
    ~Core()
    {
        StopQuietTimer();
        OPENSSL_cleanse(bytes, sizeof(bytes));
    }

    void Error(const char* function, int line, const char* message)
    {
        if (logModule >= 0)
            TraceModuleError(logModule, function, line, "%s", message);
        else
            TraceError(function, line, "%s", message);
    }

    void ClearTracks()
    {
        for (int t = 0; t < 3; ++t) {
            hasData[t] = false;
            text[t].Empty();
        }
        OPENSSL_cleanse(bytes, sizeof(bytes));
    }

    void UpdateAny() { anyData = hasData[0] || hasData[1] || hasData[2]; }

    // Each reset counts as a queue change, so a pending quiet timeout that was armed before it
    // does nothing.
    void ResetQueue()
    {
        queue.Reset(kQueueCapacity);
        ++queueChanges;
    }

    void AddToQueue(const unsigned char* data, int length)
    {
        queue.Add(data, length);
        ++queueChanges;
    }

    // Called with the main lock held, for the queue as it is now.
    void ArmQuietTimer()
    {
        // The timer lock is taken while the main lock is held; QuietLoop drops the timer lock
        // before EndQuietFrame takes the main lock, so the two are never wanted in reverse order.
        std::lock_guard<std::mutex> guard(quiet.lock);
        if (quiet.stop) return;
        quiet.armed = true;
        // Re-arming moves the deadline forward and records the current change count, so each later
        // early track end restarts the quiet time.
        quiet.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameQuietMs);
        quiet.changes = queueChanges;
        // The thread is created on the first early-ending frame. If creation fails, the timer is
        // disarmed and the bytes stay queued until later bytes complete the frame.
        if (!quiet.thread.joinable()) {
            try {
                quiet.thread = std::thread(&Core::QuietLoop, this);
            } catch (const std::system_error&) {
                quiet.armed = false;
                Error(kProcessFn, __LINE__, "no thread to end MSR frames after a quiet time");
                return;
            }
        }
        quiet.wake.notify_one();
    }

    // Called without the main lock.
    void StopQuietTimer()
    {
        {
            // Setting stop under the lock wakes the loop and keeps ArmQuietTimer from starting a
            // thread afterwards; the join is skipped on the timer thread itself, because a thread
            // cannot join itself.
            std::lock_guard<std::mutex> guard(quiet.lock);
            quiet.stop = true;
            quiet.wake.notify_all();
        }
        // Once stop is set no thread is started any more.
        if (quiet.thread.joinable() && quiet.thread.get_id() != std::this_thread::get_id()) quiet.thread.join();
    }

    void QuietLoop()
    {
        // Holds the timer lock at all times except while it ends a frame.
        std::unique_lock<std::mutex> guard(quiet.lock);
        for (;;) {
            // Sleeps until the timer is armed or stopped.
            quiet.wake.wait(guard, [this] { return quiet.stop || quiet.armed; });
            if (quiet.stop) return;
            // The deadline is copied so that a re-arm during the wait shows up as a changed due
            // and restarts the wait instead of firing at the old time.
            const auto due = quiet.due;
            // Stopped, disarmed or armed again for later bytes: wait anew.
            if (quiet.wake.wait_until(guard, due, [this, due] { return quiet.stop || !quiet.armed || quiet.due != due; }))
                continue;
            // Disarmed before firing, so a deadline ends at most one frame. The change count is
            // read under the timer lock. The timer lock is released so a chunk arriving now can
            // still re-arm while EndQuietFrame waits for the main lock.
            quiet.armed = false;
            const unsigned long long changes = quiet.changes;
            guard.unlock();
            EndQuietFrame(changes);
            guard.lock();
        }
    }

    void EndQuietFrame(unsigned long long changes)
    {
        std::unique_lock<std::timed_mutex> main(lock, std::defer_lock);
        if (!main.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
            Error(kProcessFn, __LINE__, "MSR lock timed out; the frame waits for more data");
            return;
        }
        // If any byte arrived or the queue was reset since arming, the counts differ and this
        // firing does nothing; so does a configuration that no longer uses sentinel search.
        if (changes != queueChanges || !Sentinelled()) return;
        // Parses whatever tracks have both sentinels present, then clears the queue for the next
        // card.
        ProcessSentinelFrame(queue.GetData(), queue.GetLength());
        ResetQueue();
        UpdateAny();
    }

    // Drops the first n bytes of the queue, wiping them.
    void DropFront(int n)
    {
        // Reads up to 64 bytes at a time into a scratch buffer that is wiped afterwards, and stops
        // when Read yields nothing.
        BYTE scratch[64];
        while (n > 0 && !queue.IsEmpty()) {
            const int k = queue.Read(scratch, n < 64 ? n : 64, sizeof(scratch));
            if (k <= 0) break;
            n -= k;
        }
        OPENSSL_cleanse(scratch, sizeof(scratch));
    }

    void StoreTrack(int t, const BYTE* p, int n)
    {
        std::memcpy(bytes[t], p, static_cast<size_t>(n));
        hasData[t] = true;
    }

    void MakeTexts()
    {
        for (int t = 0; t < 3; ++t) {
            // strnlen stops at the first zero byte or after kTrackBytes, so a track containing a
            // zero byte is cut there.
            const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(bytes[t]), kTrackBytes));
            text[t] = XStringA(reinterpret_cast<const char*>(bytes[t]), n);
        }
    }

    // Encrypted data and sentinel mode 2 use sentinel search; every other setting, mode 1
    // included, uses STX frames.
    bool Sentinelled() const { return options.encryption == 1 || options.sentinelMode == 2; }

    void Process()
    {
        if (Sentinelled())
            ProcessSentinelled();
        else
            ProcessPlain();
    }

    void ProcessPlain()
    {
        // Parsing waits for more than 10 queued bytes. Several frames in one chunk are handled in
        // turn, each dropped from the front of the queue after parsing.
        while (queue.GetLength() > 10) {
            const BYTE* d = queue.GetData();
            const int length = queue.GetLength();
            // A bad first byte discards the whole queue; there is no search for the next STX.
            if (d[0] != STX) {
                Error(kProcessFn, __LINE__, "Invalid Header data");
                ResetQueue();
                return;
            }
            // The letter A..F is the frame type that selects the track layout in SplitPlainFrame.
            if (d[1] < 'A' || d[1] > 'F') {
                Error(kProcessFn, __LINE__, "Not defined MSR Data for track configuration");
                ResetQueue();
                return;
            }
            // The frame ends at the first ETX CR LF; what follows starts the next one.
            int etx = -1;
            // Stopping at i + 2 < length keeps the CR and LF reads inside the queued bytes.
            for (int i = 2; i + 2 < length; ++i) {
                if (d[i] == ETX && d[i + 1] == 0x0D && d[i + 2] == 0x0A) {
                    etx = i;
                    break;
                }
            }
            // A frame without its end stays queued until more bytes come, unless it already
            // exceeds kMaxFrame.
            if (etx < 0) {
                if (length > kMaxFrame) {
                    Error(kProcessFn, __LINE__, "MSR frame without its end is too long; dropped");
                    ResetQueue();
                }
                return;
            }
            // An over-long complete frame is reported, and the DropFront below still removes it,
            // so parsing goes on with the next frame.
            if (etx + 3 > kMaxFrame)
                Error(kProcessFn, __LINE__, "MSR frame is too long; dropped");
            else
                SplitPlainFrame(d, etx);
            DropFront(etx + 3);
        }
    }

    // The fields of a whole plain frame (d[etx] is its ETX).
    void SplitPlainFrame(const BYTE* d, int etx)
    {
        // One row per type A..F lists, in order, the 0-based tracks its fields fill, with -1
        // ending the list; e.g. type 'E' (4) carries tracks 2 and 3.
        static const int kTracks[6][3] = {{0, -1, -1}, {1, -1, -1}, {0, 1, -1},
                                          {2, -1, -1}, {1, 2, -1},  {0, 1, 2}};
        const int type = d[1] - 'A';
        // Fields begin after a header of 5 bytes for the one-track types A, B and D, and after 6
        // bytes for the others.
        const int first = (type == 0 || type == 1 || type == 3) ? 5 : 6;
        const int* tracks = kTracks[type];
        int count = 0;
        while (count < 3 && tracks[count] >= 0) ++count;
        if (etx < first) {
            Error("CKQTMSRParser::SplitPlainFrame", __LINE__, "MSR frame ends before its tracks; dropped");
            return;
        }
        // Field bounds first, so a malformed frame changes nothing.
        int begin[3], end[3];
        // Each field but the last must end at an FS before the ETX, and the last must run exactly
        // to the ETX. E.g. type C with first 6 and bytes "12", FS, "34", ETX at 11 gives fields
        // [6,8) and [9,11).
        int pos = first;
        for (int f = 0; f < count; ++f) {
            const BYTE terminator = f + 1 < count ? FS : ETX;
            int i = pos;
            while (i < etx && d[i] != FS) ++i;
            const bool ok = (terminator == ETX) ? (i == etx) : (i < etx);
            if (!ok || i - pos > kMaxField) {
                Error("CKQTMSRParser::SplitPlainFrame", __LINE__,
                      "MSR frame fields do not match its type or a field is too long; dropped");
                return;
            }
            begin[f] = pos;
            end[f] = i;
            pos = i + 1;
        }
        // Old tracks are cleared only after the frame passes its checks, so a malformed frame
        // leaves the previous card's data in place.
        ClearTracks();
        for (int f = 0; f < count; ++f) {
            int b = begin[f], e = end[f];
            // In sentinel mode 1, a field wrapped as %...? or ;...? loses its first and last byte;
            // e.g. ";1234?" is stored as "1234".
            if (options.sentinelMode == 1 && e - b >= 2 && (d[b] == '%' || d[b] == ';') && d[e - 1] == '?') {
                ++b;
                --e;
            }
            StoreTrack(tracks[f], d + b, e - b);
        }
        MakeTexts();
    }

    // The highest track that is both used and has known sentinels; its end sentinel marks a
    // complete card.
    int LastKnownTrack() const
    {
        for (int t = 2; t >= 0; --t)
            if (options.trackUsed[t] && options.sentinelsKnown[t]) return t;
        return -1;
    }

    // The end sentinels stored by ReadSentinelChars include the trailing CR LF, so this only
    // matches at the very end of the queue.
    bool EndsWith(const BYTE* d, int length, int t) const
    {
        const int n = options.endCount[t];
        return n > 0 && length >= n && std::memcmp(d + length - n, options.end[t], static_cast<size_t>(n)) == 0;
    }

    void ProcessSentinelled()
    {
        const int length = queue.GetLength();
        // Without STX framing, the total length is the only bound on data that never ends.
        if (length > kMaxFrame) {
            Error(kProcessFn, __LINE__, "MSR frame without its end is too long; dropped");
            ResetQueue();
            return;
        }
        const BYTE* d = queue.GetData();
        // Nothing is decided until the queue ends in CR LF, as every stored end sentinel does.
        if (length < 2 || d[length - 2] != 0x0D || d[length - 1] != 0x0A) return;
        const int last = LastKnownTrack();
        // Ending with the last track's end sentinel completes the card: it is parsed and the queue
        // starts afresh.
        if (last >= 0 && EndsWith(d, length, last)) {
            ProcessSentinelFrame(d, length);
            ResetQueue();
            return;
        }
        // A track before the last one has just ended: the frame goes on when more
        // bytes come soon, and ends with the tracks it has when none come.
        for (int t = 0; t < last; ++t) {
            if (options.trackUsed[t] && options.sentinelsKnown[t] && EndsWith(d, length, t)) {
                ArmQuietTimer();
                return;
            }
        }
        // A CR LF that matches no known end sentinel discards the queue.
        ResetQueue();
    }

    // Scans for a marker: a matching byte advances, any other resets the match. The
    // index just past the marker, or -1.
    static int Find(const BYTE* d, int from, int length, const BYTE* marker, int n)
    {
        // E.g. marker ";" (n = 1) searched in "%A;12" from 0 returns 3, the index of '1'.
        int matched = 0;
        for (int i = from; i < length; ++i) {
            if (d[i] == marker[matched]) {
                if (++matched == n) return i + 1;
            } else {
                matched = 0;
            }
        }
        return -1;
    }

    void ProcessSentinelFrame(const BYTE* d, int length)
    {
        ClearTracks();
        for (int t = 0; t < 3; ++t) {
            if (!options.trackUsed[t] || !options.sentinelsKnown[t]) continue;
            // A track runs from just after its start sentinel to just before its end sentinel.
            // endCount includes the CR LF; e.g. begin 5, after 15 and endCount 3 give n = 7.
            const int begin = Find(d, 0, length, options.start[t], options.startCount[t]);
            if (begin < 0) continue;
            const int after = Find(d, begin, length, options.end[t], options.endCount[t]);
            if (after < 0) continue;
            const int n = after - options.endCount[t] - begin;
            // This bound also keeps the copies into block and into the bytes row inside
            // kTrackBytes.
            if (n > kTrackBytes) {
                TraceModuleError(logModule, "CKQTMSRParser::ExtractTrack", __LINE__, "track %d is too long; dropped",
                                 t + 1);
                continue;
            }
            if (options.encryption == 1) {
                BYTE block[kTrackBytes] = {};
                std::memcpy(block, d + begin, static_cast<size_t>(n));
                // Decryption works on whole 8-byte blocks, so the length is rounded up, e.g. 13 to
                // 16; the zero-filled block supplies the padding, and only n bytes are stored.
                const int rounded = (n + 7) / 8 * 8;
                CTDesRZQ des;
                // Without loaded keys, or when decryption fails, the track is skipped; the block
                // is wiped either way.
                const bool ok = keys.IsLoaded() && des.DecryptBlocks(block, rounded, keys);
                if (ok) StoreTrack(t, block, n);
                OPENSSL_cleanse(block, sizeof(block));
                if (!ok) {
                    TraceModuleError(logModule, "CKQTMSRParser::ExtractTrack", __LINE__,
                                     "track %d cannot be decrypted (no valid track keys); dropped", t + 1);
                }
                continue;
            }
            StoreTrack(t, d + begin, n);
        }
        MakeTexts();
    }
};

namespace {

// Live parsers by the id their port receiver carries.
std::mutex g_liveLock;
// Shared by all parsers and guarded by g_liveLock. Ids come from the incrementing g_nextId, so a
// removed id is not handed to a later parser.
std::map<std::uintptr_t, std::shared_ptr<CKQTMSRParser::Core>>& Live()
{
    static std::map<std::uintptr_t, std::shared_ptr<CKQTMSRParser::Core>> live;
    return live;
}
std::uintptr_t g_nextId = 1;

}  // namespace

// The core is registered under a new id; Reset and ClearTracks then set the initial options and
// tracks.
CKQTMSRParser::CKQTMSRParser() : m_core(std::make_shared<Core>())
{
    std::lock_guard<std::mutex> guard(g_liveLock);
    m_id = g_nextId++;
    Live()[m_id] = m_core;
    Reset();
    ClearTracks();
}

CKQTMSRParser::~CKQTMSRParser()
{
    // The port receiver is removed first, and then the id, so later callbacks carrying this id
    // find nothing.
    if (m_registered && CPortListMng::HasInstance())
        CPortListMng::GetInstance()->SetDataReceiver(m_portId, kDeviceId, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        Live().erase(m_id);
    }
    // The timer thread is stopped before the wipe. If the lock wait times out, the wipe is skipped
    // and the core is freed when its last holder lets go.
    m_core->StopQuietTimer();
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    // A chunk still being handled keeps the core alive; its wipe waits for it.
    if (lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
        m_core->ClearTracks();
        m_core->ResetQueue();
        m_core->keys.Clear();
    }
}

// E.g. code 5 gives tracks 1 and 2, and codes 1 and 7 give all three; any other code, 0 and 8
// included, gives none.
void CKQTMSRParser::TrackUsedOfCode(int code, bool used[3])
{
    used[0] = used[1] = used[2] = false;
    switch (code) {
    case 1:
    case 7: used[0] = used[1] = used[2] = true; break;
    case 2: used[0] = true; break;
    case 3: used[1] = true; break;
    case 4: used[2] = true; break;
    case 5: used[0] = used[1] = true; break;
    case 6: used[1] = used[2] = true; break;
    default: break;
    }
}

void CKQTMSRParser::Reset()
{
    // Resets the options and the log module only; queued bytes and tracks are untouched, and
    // nothing changes when the lock wait times out.
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return;
    m_core->options = Options();
    m_core->logModule = -1;
    m_logModule = -1;
}

void CKQTMSRParser::ClearTracks()
{
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return;
    m_core->ClearTracks();
    m_core->UpdateAny();
}

void CKQTMSRParser::Configure(const Options& options)
{
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return;
    // trackUsed is recomputed from trackCode, overwriting the caller's value. The queue is cleared
    // because the old bytes were framed under the previous options.
    m_core->options = options;
    TrackUsedOfCode(options.trackCode, m_core->options.trackUsed);
    m_core->ResetQueue();
}

void CKQTMSRParser::SetKeys(const CTrackKeys& keys)
{
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return;
    // The old keys are cleared even when the new set is not loaded, which leaves no keys at all.
    m_core->keys.Clear();
    if (keys.IsLoaded())
        for (int i = 0; i < 3; ++i) m_core->keys.Set(i, keys.Key(i));
}

int CKQTMSRParser::Query(const BYTE* request, int length, int expected, const char* header, int headerLength,
                          BYTE* reply)
{
    static const char trailer[1] = {0};
    // The reply buffer is zeroed first, so bytes past the reply read as zero.
    std::memset(reply, 0, kReplyBytes);
    return m_port->WriteAndRead(reinterpret_cast<const char*>(request), length, kQueryTimeoutMs, expected, header,
                                headerLength, trailer, reply, kReplyBytes, kDeviceId);
}

bool CKQTMSRParser::ReadTrackUsed(Options& options)
{
    if (!CPortListMng::GetInstance()->IsConnected(m_portId)) {
        TraceModuleError(m_logModule, "CKQTMSRParser::ReadTrackUsed", __LINE__, "no connect msr");
        return false;
    }
    CMobileConfig config;
    config.AddReadMemorySwitch(7);
    BYTE reply[kReplyBytes];
    const int n = Query(config.GetData(), config.GetLength(), 11, "7!", 2, reply);
    if (n < 11) {
        TraceModuleError(m_logModule, "CKQTMSRParser::ReadTrackUsed", __LINE__, "ReadTrackUsed");
        return false;
    }
    options.trackCode = 0;
    // Reply bytes 2..5 are bits, most significant first; e.g. "0101" gives code 5, which is tracks
    // 1 and 2.
    for (int i = 0; i < 4; ++i) options.trackCode = options.trackCode * 2 + (reply[2 + i] == '1' ? 1 : 0);
    TrackUsedOfCode(options.trackCode, options.trackUsed);
    return true;
}

bool CKQTMSRParser::ReadEncryptSentinel(Options& options)
{
    if (!CPortListMng::GetInstance()->IsConnected(m_portId)) {
        TraceModuleError(m_logModule, "CKQTMSRParser::ReadEncryptSentinel", __LINE__, "no connect msr");
        return false;
    }
    CMobileConfig config;
    config.AddReadMemorySwitch(8);
    BYTE reply[kReplyBytes];
    const int n = Query(config.GetData(), config.GetLength(), 11, "7!", 2, reply);
    if (n < 11) {
        TraceModuleError(m_logModule, "CKQTMSRParser::ReadEncryptSentinel", __LINE__, "ParseMSROption");
        return false;
    }
    options.encryption = reply[2] == '1' ? 1 : 0;
    // Byte 3 adds 2 and byte 4 adds 1, so sentinelMode ranges over 0..3; e.g. "10" gives 2.
    options.sentinelMode = (reply[3] == '1' ? 2 : 0) + (reply[4] == '1' ? 1 : 0);
    return true;
}

bool CKQTMSRParser::ReadSentinelChars(Options& options)
{
    static const char* const kFn = "CKQTMSRParser::ReadSentinelChars";
    // Sentinels are only needed for sentinel search, so no query is made otherwise.
    if (options.encryption != 1 && options.sentinelMode != 2) return true;
    for (int t = 0; t < 3; ++t) {
        if (!options.trackUsed[t]) continue;
        options.startCount[t] = options.endCount[t] = 0;
        if (!CPortListMng::GetInstance()->IsConnected(m_portId)) {
            TraceModuleError(m_logModule, kFn, __LINE__, "no connect msr");
            return false;
        }
        CMobileConfig config;
        config.AddReadMsrSentinel(t + 1);
        const char header[3] = {0x37, static_cast<char>(0x81), static_cast<char>('1' + t)};
        BYTE reply[kReplyBytes];
        const int n = Query(config.GetData(), config.GetLength(), -1, header, 3, reply);
        BYTE start[kReplyBytes], end[kReplyBytes];
        int startCount = 0, endCount = 0;
        // Sentinels longer than their arrays are refused, not cut: a cut one would
        // match other bytes.
        if (n < 5 || !CMobileConfig::ParseMsrSentinel(reply, n, t + 1, start, kReplyBytes, &startCount, end,
                                                      kReplyBytes, &endCount) ||
            startCount > kSentinelBytes || endCount > kSentinelBytes - 2) {
            TraceModuleError(m_logModule, kFn, __LINE__, "ParseMSRSentinelChars");
            return false;
        }
        // A CR LF is appended to each end sentinel, so a track's end is recognized only at the end
        // of a line; the check above caps endCount at kSentinelBytes - 2 to leave room for it.
        std::memcpy(options.start[t], start, static_cast<size_t>(startCount));
        options.startCount[t] = startCount;
        std::memcpy(options.end[t], end, static_cast<size_t>(endCount));
        options.end[t][endCount] = 0x0D;
        options.end[t][endCount + 1] = 0x0A;
        options.endCount[t] = endCount + 2;
        options.sentinelsKnown[t] = true;
    }
    return true;
}

bool CKQTMSRParser::Init(CPortFacade& port)
{
    // Starts from a cleared state. Every failing step calls Reset again, so the parser is never
    // left with half-read options.
    Reset();
    ClearTracks();
    CPortListMng* registry = CPortListMng::GetInstance();
    if (!registry->ExistPortId(port.GetPortId())) return false;
    m_port = &port;
    m_portId = port.GetPortId();
    const bool connected = registry->IsConnected(m_portId);
    // The port id is also the log module for this parser's traces.
    m_logModule = m_portId;

    Options options;
    if (!ReadTrackUsed(options)) {
        Reset();
        return false;
    }
    if (options.trackCode == 8) {
        Reset();
        return false;
    }
    if (!ReadEncryptSentinel(options) || !ReadSentinelChars(options)) {
        Reset();
        return false;
    }
    {
        std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
            Reset();
            return false;
        }
        // An encrypting reader needs keys: keys set through SetKeys are kept, and otherwise the
        // default key file is tried.
        if (options.encryption == 1 && !m_core->keys.IsLoaded() && !m_core->keys.Load(CTrackKeys::DefaultPath())) {
            TraceModuleError(m_logModule, "CKQTMSRParser::Init", __LINE__,
                             "the card reader encrypts its tracks and no valid track keys are set");
            // The lock is released before Reset, which takes the same non-recursive mutex and
            // would otherwise wait out its timeout.
            lock.unlock();
            Reset();
            return false;
        }
        m_core->options = options;
        m_core->logModule = m_logModule;
        m_core->ResetQueue();
    }
    // The receiver is registered only when the port is connected. The context carries the id, not
    // a pointer, so OnPortData can check that the parser still exists.
    if (connected) m_registered = registry->SetDataReceiver(m_portId, kDeviceId, &CKQTMSRParser::OnPortData,
                                                            reinterpret_cast<void*>(m_id));
    TraceModuleInfo(m_logModule, "CKQTMSRParser::Init", __LINE__, "msr init success");
    return true;
}

int CKQTMSRParser::OnPortData(const unsigned char* data, int length, void* context)
{
    // The shared_ptr is copied under g_liveLock, so the core outlives this call even if the parser
    // is destroyed meanwhile.
    std::shared_ptr<Core> core;
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        auto it = Live().find(reinterpret_cast<std::uintptr_t>(context));
        if (it == Live().end()) return 0;
        core = it->second;
    }
    std::unique_lock<std::timed_mutex> lock(core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return 0;
    // A null or empty chunk only refreshes anyData.
    if (data && length > 0) {
        core->AddToQueue(data, length);
        core->Process();
    }
    core->UpdateAny();
    return 0;
}

void CKQTMSRParser::InputData(const unsigned char* data, int length)
{
    // Feeds bytes as if they came from the port, through the same lookup and lock.
    OnPortData(data, length, reinterpret_cast<void*>(m_id));
}

XStringA CKQTMSRParser::TakeTrack(int track)
{
    // Tracks are numbered 1..3; any other number returns an empty string.
    if (track < 1 || track > 3) return XStringA();
    std::unique_lock<std::timed_mutex> lock(m_core->lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return XStringA();
    const int t = track - 1;
    // Each track can be taken once: the text is copied out, and the stored text and bytes are
    // wiped, so a second call returns empty until a new card is parsed.
    XStringA copy = m_core->text[t];
    m_core->text[t].Empty();
    OPENSSL_cleanse(m_core->bytes[t], kTrackBytes);
    m_core->hasData[t] = false;
    m_core->UpdateAny();
    return copy;
}

// Reads the atomic flag without the lock, so it reflects the last completed update.
bool CKQTMSRParser::HasAnyData() const { return m_core->anyData.load(); }
