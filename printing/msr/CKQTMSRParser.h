#pragma once
// The card reader of a mobile receipt printer: logical device 8 on the printer's
// port. Init asks the reader how it is set up (tracks, encryption, track markers) and
// registers the parser as device 8's data receiver; from then on the port's read
// thread hands every chunk to the parser, which assembles frames, cuts out the
// tracks, decrypts them when the reader encrypts, and keeps them until taken.
//
// Two frame forms: plain frames (STX, a type letter naming the tracks, fields split
// by FS, ETX CR LF) and sentinel-delimited frames (each track between its start and
// end sentinel, the end sentinel followed by CR LF). A sentinel-delimited frame ends
// at once with the last track in use; when it stops after an earlier track, it ends
// after a short quiet time instead, so a card without the last track is answered on
// its own and never joined to the next swipe. Every buffer is bounded: a frame
// or a track that would not fit is dropped with an error line, never cut short or
// written past its buffer. Track bytes are wiped when replaced, taken or destroyed
// and never written to a log.
//
// Threads: Init, TakeTrack and the destructor on the request's thread, the data on
// the port's read thread. The receiver's context is an id in a table of live parsers,
// so a chunk that is being delivered while the parser goes finds nothing, or keeps
// the parser's state alive until it is done with it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"
#include "printing/msr/CTDesRZQ.h"

class CPortFacade;

class CKQTMSRParser {
public:
    static constexpr int kDeviceId = 8;
    static constexpr int kTrackBytes = 256;
    static constexpr int kSentinelBytes = 12;
    static constexpr int kMaxField = 150;
    // The longest frame kept: three whole tracks with their markers and some room.
    static constexpr int kMaxFrame = 1024;
    static constexpr int kQueryTimeoutMs = 1500;
    // How long a sentinel-delimited frame that stopped after a track's end sentinel
    // waits for more tracks. Well above the read threads' intervals, so a frame split
    // between two reads is still one frame, and well under the time between swipes.
    static constexpr int kFrameQuietMs = 500;

    // What Init reads from the reader (tests set it directly).
    struct Options {
        int trackCode = 8;
        int encryption = -1;
        int sentinelMode = -1;
        bool trackUsed[3] = {false, false, false};
        bool sentinelsKnown[3] = {false, false, false};
        BYTE start[3][kSentinelBytes] = {};
        int startCount[3] = {0, 0, 0};
        BYTE end[3][kSentinelBytes] = {};  // with the CR LF that follows
        int endCount[3] = {0, 0, 0};
    };

    CKQTMSRParser();
    ~CKQTMSRParser();
    CKQTMSRParser(const CKQTMSRParser&) = delete;
    CKQTMSRParser& operator=(const CKQTMSRParser&) = delete;

    // On a port the caller opened for device 8 and keeps open while the parser lives.
    bool Init(CPortFacade& port);
    // Configuration without a reader (tests); the track used flags follow the code.
    void Configure(const Options& options);
    void SetKeys(const CTrackKeys& keys);

    static int OnPortData(const unsigned char* data, int length, void* context);
    void InputData(const unsigned char* data, int length);
    // Track 1, 2 or 3: its text, which the parser then forgets.
    XStringA TakeTrack(int track);
    bool HasAnyData() const;

    void Reset();
    void ClearTracks();

    static void TrackUsedOfCode(int code, bool used[3]);

    struct Core;  // the state shared with a chunk in delivery

private:
    bool ReadTrackUsed(Options& options);
    bool ReadEncryptSentinel(Options& options);
    bool ReadSentinelChars(Options& options);
    int Query(const BYTE* request, int length, int expected, const char* header, int headerLength, BYTE* reply);

    std::shared_ptr<Core> m_core;
    std::uintptr_t m_id = 0;
    CPortFacade* m_port = nullptr;
    int m_portId = 0;
    bool m_registered = false;
    int m_logModule = -1;
};
