#pragma once
// One port reached over TCP: a serial device server (raw, or RFC 2217 with
// the telnet COM-port option) or a Modbus TCP gateway. Above it, every kind
// carries Modbus RTU frames, CRC included: the telnet escapes and the MBAP
// header stay in here.

#include "NetworkAddress.h"
#include "SerialLibrary.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// How long a connect may take before the port counts as not answering.
constexpr int kConnectTimeoutMs = 3000;
// How long an RFC 2217 server has to confirm the COM-port option and each
// line setting: it answers at once, the round trip aside.
constexpr int kLineControlReplyMs = 2000;
// A peer that stopped answering (cable pulled, server off) is found by TCP
// keep-alive: first probe after this many seconds of silence, then one every
// kKeepAliveIntervalS, given up after kKeepAliveProbes: 11 s in all.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveProbes = 3;

class NetworkLink {
  public:
    // Connects (and for RFC 2217 agrees the COM-port option); nothing, with
    // the reason in `why`, on failure.
    static std::unique_ptr<NetworkLink> Connect(const NetworkAddress &address,
                                                std::chrono::milliseconds timeout, OpenFailure &why);
    ~NetworkLink();
    NetworkLink(const NetworkLink &) = delete;
    NetworkLink &operator=(const NetworkLink &) = delete;

    LinkKind Kind() const;
    // As the serial library's: RTU bytes, never blocking; negative once the
    // connection is gone.
    int32_t Read(uint8_t *buffer, int32_t capacity);
    int32_t WaitReadable(std::chrono::nanoseconds timeout);
    // One RTU frame (or any bytes on a stream): written within timeoutMs.
    int32_t Write(const uint8_t *buffer, int32_t count, int32_t timeoutMs);
    // Rate and line control: set on the server over RFC 2217 (and confirmed);
    // a raw server's and a gateway's line is their own, so only remembered.
    int32_t SetLine(int32_t rate, int32_t lineControl);
    int32_t SetFlowControl(int32_t mode);
    int32_t SetModemLine(bool dtr, int32_t state);
    // The rate last set; what the server confirmed over RFC 2217.
    int32_t Rate() const { return rate_; }
    // Modbus TCP: the header of the last request written or answer taken.
    const std::vector<uint8_t> &LastMbapHeader(bool answer) const
    {
        return answer ? takenHeader_ : sentHeader_;
    }

  private:
    NetworkLink(const NetworkAddress &address, intptr_t socket);
    bool AgreeComPortOption(std::chrono::milliseconds timeout);
    // Reads what the socket has into the decoded bytes; false when the connection is gone.
    bool Pump();
    // Pumps until `done` or the time runs out; what `done` says then.
    bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the socket; true when readable.
    bool SocketReadable(std::chrono::milliseconds timeout);
    bool SendRaw(const std::vector<uint8_t> &bytes, int32_t timeoutMs);
    void TakeTelnet(uint8_t byte);
    void Negotiate(uint8_t command, uint8_t option);
    void TakeSubnegotiation();
    void SendSubnegotiation(uint8_t command, const std::vector<uint8_t> &value);
    void TakeMbap();

    NetworkAddress address_;
    intptr_t socket_;
    bool gone_ = false;
    int32_t rate_ = 0;
    std::deque<uint8_t> decoded_;

    // RFC 2217
    enum class Telnet { Data, Iac, Option, Sub, SubIac };
    Telnet telnet_ = Telnet::Data;
    uint8_t telnetCommand_ = 0;
    std::vector<uint8_t> subnegotiation_;
    std::set<std::pair<uint8_t, uint8_t>> answered_;
    std::optional<bool> comPortAgreed_;
    std::map<uint8_t, std::vector<uint8_t>> confirmed_; // server command -> value

    // Modbus TCP
    std::vector<uint8_t> mbap_;
    uint16_t nextTransaction_ = 1;
    std::deque<uint16_t> owed_; // transactions sent, not yet answered, oldest first
    std::vector<uint8_t> sentHeader_;
    std::vector<uint8_t> takenHeader_;
};
