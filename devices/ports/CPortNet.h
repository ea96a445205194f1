#pragma once
// The port of a printer reached over TCP (port types 1 Wi-Fi and 2 Ethernet), named
// "a.b.c.d" or "a.b.c.d:port" (9100 by default). It connects with a non-blocking
// socket and a connect time-out, and while open its read thread watches the link:
// an ICMP echo to the printer, the printer closing the connection, receive errors,
// and a one-byte 0x00 probe when the link is idle. On-line and off-line changes go
// to the parser's power-status receivers, and a lost link is reconnected by the read
// thread itself.
//
// Threads: the read thread runs the echo check, the reads, the probe and the
// reconnect; the printer worker writes. The socket is a never-reused id, so a writer
// that still holds the id of a socket the read thread just replaced fails cleanly.
// The probe only goes out when no command is being written (see CPortInterface).
// Closing stops and joins the read thread and waits for a running write before the
// socket is closed.

#include <atomic>

#include "devices/ports/CPortInterface.h"
#include "platform/Sockets.h"

class CPortNet : public CPortInterface {
public:
    static constexpr int kDefaultTcpPort = 9100;

    CPortNet();
    ~CPortNet() override;

    void SetUsePing(bool enable) override { m_usePing = enable; }
    void SetUseKeepAlive(bool enable) override { m_useKeepAlive = enable; }
    void SetConnectTimeout(int connectMs, int pingTimeoutMs, int pingAttempts) override;
    void SetWriteTimeout(int writableWaitMs, int blockedBudgetMs) override;
    void SetReadTimeout(int receiveWaitMs) override;
    bool OpenPort() override;
    void ClosePort() override;
    bool CreateDeviceOption(int portType, XStringA portName) override;
    int ReadPort(unsigned char* buffer, int length) override;
    int ReadPortAvailable() override;
    int WritePort(const unsigned char* data, int length, int pauseMs) override;

    int GetTcpPort() const { return m_tcpPort; }
    bool IsAlive() const { return m_bIsAlive; }
    bool IsReconnectPending() const { return m_reconnect; }
    bool GetUsePing() const { return m_usePing; }
    bool GetUseKeepAlive() const { return m_useKeepAlive; }

    bool ConnectSocket();
    void CloseSocket(bool immediate);
    bool ReceiveFINPacket();
    bool CheckWriteFD(int timeoutMs);
    bool SetNonBlockingSocket();
    bool SetTcpNoDelay();
    bool SetKeepAlive(bool on);
    bool SetSOLinger();
    bool AddFDCloseEventSelect();
    bool WriteNullByte();

protected:
    // One echo to the printer: the round trip in ms, or -1 without a reply.
    virtual int PingPrinter();

private:
    void GoOffline();

    int m_tcpPort = kDefaultTcpPort;
    std::atomic<SOCKET> m_socket{INVALID_SOCKET};
    std::atomic<WSAEVENT> m_closeEvent{WSA_INVALID_EVENT};
    std::atomic<bool> m_bIsAlive{false};
    std::atomic<bool> m_reconnect{false};
    // recv() saw the printer's FIN; handled as a close notification.
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_usePing{true};
    std::atomic<bool> m_useKeepAlive{true};
    std::atomic<int> m_connectTimeout{2000};
    std::atomic<int> m_pingReplyLimit{800};
    std::atomic<int> m_pingAttempts{3};
    int m_pingInterval = 500;
    unsigned long long m_lastGoodPing = 0;
    std::atomic<int> m_receiveWait{200};
    int m_nullByteInterval = 500;
    unsigned long long m_lastNullProbe = 0;
    std::atomic<int> m_writableWait{100};
    std::atomic<int> m_wouldBlockBudget{2000};
    bool m_started = false;
};
