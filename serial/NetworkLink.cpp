/*
 * Carries a serial line's bytes over a TCP connection, as raw bytes, as telnet with the COM-port
 * option, or as Modbus TCP. Connect makes the socket and, for RFC 2217, agrees the option before
 * handing out the link. Incoming bytes all pass through Pump, which decodes them by the address's
 * kind into decoded_, from which Read takes them; Write encodes the other way and sends through
 * SendRaw. The socket does not block, so waiting is done by polling against a deadline. Once gone_
 * is set, by a close, an error or a broken stream, it stays set: bytes already decoded can still
 * be read, and other calls fail.
 */
#include "NetworkLink.h"

#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
// One name for the two systems' poll, which take the same arguments here.
#define KT52_POLL WSAPoll
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#define KT52_POLL ::poll
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int32_t kFailed = -1;

// Telnet (RFC 854) and its COM-port option (RFC 2217).
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5;
constexpr uint8_t kServerReply = 100; // a server's answer to command c is c + 100
constexpr uint8_t kRfcParityNone = 1, kRfcParityOdd = 2, kRfcParityEven = 3;
constexpr uint8_t kNoFlowControl = 1, kXonXoffFlowControl = 2, kHardwareFlowControl = 3;
constexpr uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;

// Modbus TCP: transaction, protocol (0), length of what follows, then the unit.
constexpr size_t kMbapSize = 7;
// The function code and its data. With the unit byte in front, an MBAP length field can be 254 at
// most.
constexpr size_t kLongestPdu = 253;
// Answers owed on a gateway's connection that are still worth matching.
constexpr size_t kOwedTransactions = 16;

// The link stores its socket as an intptr_t; this gives back the system's own type.
SocketHandle Handle(intptr_t socket)
{
    return static_cast<SocketHandle>(socket);
}

int LastError()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

// Errors that mean "try again later" and not "broken". EINPROGRESS is the usual answer of a
// non-blocking connect, and a call interrupted by a signal (EINTR) is simply repeated.
bool WouldBlock(int error)
{
#ifdef _WIN32
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
#else
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
#endif
}

void CloseSocket(SocketHandle s)
{
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
}

bool MakeNonBlocking(SocketHandle s)
{
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
#else
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// The result is not looked at: a system that refuses an option still has a working connection.
template <typename T> void SetOption(SocketHandle s, int level, int name, T value)
{
    setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

// Frames go out at once, and a dead peer is found even when nothing is sent.
void TuneForFrames(SocketHandle s)
{
    SetOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    // After the idle time in seconds, probes go out at the interval; a peer that answers none of
    // them is given up after idle + interval * probes seconds.
    SetOption(s, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS);
    SetOption(s, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS);
    SetOption(s, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
#endif
#ifdef TCP_USER_TIMEOUT
    // Bytes sent but never acknowledged give up as soon as keep-alive would.
    SetOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT,
              (kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes) * 1000);
#endif
}

OpenFailure ConnectFailure(int error)
{
    switch (error) {
#ifdef _WIN32
    case WSAECONNREFUSED:
        return OpenFailure::Refused;
    case WSAETIMEDOUT:
        return OpenFailure::ConnectTimeout;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return OpenFailure::Unreachable;
#else
    case ECONNREFUSED:
        return OpenFailure::Refused;
    case ETIMEDOUT:
        return OpenFailure::ConnectTimeout;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return OpenFailure::Unreachable;
#endif
    default:
        return OpenFailure::Other;
    }
}

int PollTime(Clock::time_point deadline)
{
    // A deadline already past must give 0, because poll takes a negative time as waiting without
    // end.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Connects to one of the host's addresses within the time; kNoSocket, with why, when none takes it.
SocketHandle ConnectTo(const NetworkAddress &address, milliseconds timeout, OpenFailure &why)
{
#ifdef _WIN32
    // A static local is set up once, so Winsock starts at the first connect and later calls reuse
    // the result.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        why = OpenFailure::Other;
        return kNoSocket;
    }
#endif
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike. AI_NUMERICSERV says the port is a number,
    // so no service name is looked up.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        why = OpenFailure::NameNotFound;
        return kNoSocket;
    }
    // The clock starts after the name lookup, which is not counted, and the one deadline is shared
    // by all addresses of the host.
    const Clock::time_point deadline = Clock::now() + timeout;
    why = OpenFailure::ConnectTimeout;
    SocketHandle connected = kNoSocket;
    for (addrinfo *a = found; a && connected == kNoSocket; a = a->ai_next) {
        const SocketHandle s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == kNoSocket || !MakeNonBlocking(s)) {
            if (s != kNoSocket)
                CloseSocket(s);
            why = OpenFailure::Other;
            continue;
        }
        int error = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = LastError();
            if (WouldBlock(error)) {
                // A pending connect makes the socket writable when it has ended, well or badly;
                // SO_ERROR then tells which. -1 stands for the time running out.
                pollfd p{s, POLLOUT, 0};
                const int ready = KT52_POLL(&p, 1, PollTime(deadline));
                socklen_t size = sizeof error;
                error = 0;
                if (ready <= 0)
                    error = -1; // the time ran out
                else
                    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
            }
        }
        if (error == 0) {
            connected = s;
        } else {
            CloseSocket(s);
            // Each failure replaces the one before, so with several addresses the caller learns
            // why the last one tried did not answer.
            why = error == -1 ? OpenFailure::ConnectTimeout : ConnectFailure(error);
        }
        // Checked after an attempt, so an address that used up the time leaves none for those
        // after it.
        if (Clock::now() >= deadline)
            break;
    }
    freeaddrinfo(found);
    if (connected != kNoSocket) {
        TuneForFrames(connected);
        why = OpenFailure::None;
    }
    return connected;
}

void AppendBigEndian(std::vector<uint8_t> &to, uint32_t value, int bytes)
{
    // Highest byte first: 115200 is 0x0001C200 and goes out in four bytes as 00 01 C2 00.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        to.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

std::unique_ptr<NetworkLink> NetworkLink::Connect(const NetworkAddress &address, milliseconds timeout,
                                                  OpenFailure &why)
{
    const SocketHandle s = ConnectTo(address, timeout, why);
    if (s == kNoSocket)
        return nullptr;
    // From here the link owns the socket, so the early return below closes it through the
    // destructor.
    std::unique_ptr<NetworkLink> link(new NetworkLink(address, static_cast<intptr_t>(s)));
    // The option talk has time limits of its own, counted anew after the connect, so the whole
    // call may take longer than `timeout`.
    if (address.kind == NetworkKind::Rfc2217 && !link->AgreeComPortOption(timeout)) {
        // A server that hung up during the talk is told apart from one that stayed but did not
        // agree to the option.
        why = link->gone_ ? OpenFailure::ClosedByServer : OpenFailure::NoLineControl;
        return nullptr;
    }
    return link;
}

NetworkLink::NetworkLink(const NetworkAddress &address, intptr_t socket) : address_(address), socket_(socket)
{
}

NetworkLink::~NetworkLink()
{
    CloseSocket(Handle(socket_));
}

LinkKind NetworkLink::Kind() const
{
    switch (address_.kind) {
    case NetworkKind::RawTcp:
        return LinkKind::RawTcp;
    case NetworkKind::Rfc2217:
        return LinkKind::Rfc2217;
    case NetworkKind::ModbusTcp:
        return LinkKind::ModbusTcp;
    }
    return LinkKind::RawTcp;
}

bool NetworkLink::SocketReadable(milliseconds timeout)
{
    // A poll result above 0 also covers a hang-up or an error; the recv in Pump then finds out
    // which.
    pollfd p{Handle(socket_), POLLIN, 0};
    return KT52_POLL(&p, 1, static_cast<int>(std::max<long long>(timeout.count(), 0))) > 0;
}

// Takes in all that the socket holds now, without waiting. False means the connection is gone,
// though decoded_ may still have bytes from before.
bool NetworkLink::Pump()
{
    if (gone_)
        return false;
    uint8_t chunk[512];
    for (;;) {
        // A result of 0 is the peer's orderly close. A negative one with a "try again" error means
        // the socket is empty for now.
        const auto n = ::recv(Handle(socket_), reinterpret_cast<char *>(chunk), sizeof chunk, 0);
        if (n == 0 || (n < 0 && !WouldBlock(LastError()))) {
            gone_ = true; // closed by the server, reset, or keep-alive gave up
            return false;
        }
        if (n < 0)
            return true;
#ifdef TCP_QUICKACK
        // Acknowledged at once, not a delayed ACK (40 ms and more) later: a
        // server that holds the rest of a frame until its first bytes are
        // acknowledged (Nagle; ser2net does by default) sends it at once,
        // and no pause opens inside the frame. Linux clears it again by itself.
        SetOption(Handle(socket_), IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
        for (int i = 0; i < static_cast<int>(n); ++i) {
            switch (address_.kind) {
            case NetworkKind::RawTcp:
                decoded_.push_back(chunk[i]);
                break;
            case NetworkKind::Rfc2217:
                TakeTelnet(chunk[i]);
                break;
            case NetworkKind::ModbusTcp:
                // Modbus TCP bytes are only collected here, because a frame may be spread over
                // several chunks; TakeMbap cuts them up after the loop.
                mbap_.push_back(chunk[i]);
                break;
            }
        }
        if (address_.kind == NetworkKind::ModbusTcp)
            TakeMbap();
        // Decoding can end the connection too: by a header that is not Modbus TCP, or by a telnet
        // answer that could not be sent.
        if (gone_)
            return false;
    }
}

// Bytes that came before the server closed are still read; then the port is gone.
bool NetworkLink::PumpUntil(const std::function<bool()> &done, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Pump runs before each test of done, so what already waits in the socket counts even with a
    // timeout of 0. Line data that arrives meanwhile stays in decoded_ for the next Read.
    while (Pump() && !done())
        if (!SocketReadable(milliseconds(PollTime(deadline))))
            break;
    return done();
}

int32_t NetworkLink::Read(uint8_t *buffer, int32_t capacity)
{
    if (!buffer || capacity < 0)
        return kFailed;
    // The socket is asked only when nothing is left over, so bytes decoded before a close are
    // handed out first and only then does the port fail. 0 means nothing has come yet.
    if (decoded_.empty())
        Pump();
    if (decoded_.empty())
        return gone_ ? kFailed : 0;
    // What does not fit into the buffer stays for the next call: with 10 bytes decoded and a
    // capacity of 8, 2 remain.
    const int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(decoded_.size()));
    std::copy_n(decoded_.begin(), n, buffer);
    decoded_.erase(decoded_.begin(), decoded_.begin() + n);
    return n;
}

int32_t NetworkLink::WaitReadable(std::chrono::nanoseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Telnet talk and half an MBAP frame wake the socket but give no bytes yet.
    for (;;) {
        if (decoded_.empty())
            Pump();
        if (!decoded_.empty())
            return 1;
        if (gone_)
            return kFailed;
        // Rounded up, because poll counts whole milliseconds: 0.4 ms left would round down to 0
        // and end the wait too early.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !SocketReadable(left))
            return 0;
    }
}

// Sends all the bytes, in as many pieces as the socket takes. False with gone_ still unset means
// the time ran out.
bool NetworkLink::SendRaw(const std::vector<uint8_t> &bytes, int32_t timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size() && !gone_) {
#ifdef MSG_NOSIGNAL
        const int flags = MSG_NOSIGNAL; // a closed peer is an error, not a signal
#else
        const int flags = 0;
#endif
        const auto n = ::send(Handle(socket_), reinterpret_cast<const char *>(bytes.data() + done),
                              static_cast<int>(bytes.size() - done), flags);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (!WouldBlock(LastError())) {
            gone_ = true;
            return false;
        }
        pollfd p{Handle(socket_), POLLOUT, 0};
        // Reached when the socket's send buffer is full; waits until it has room again, within
        // what is left of the time.
        if (KT52_POLL(&p, 1, PollTime(deadline)) <= 0)
            return false;
    }
    return done == bytes.size();
}

int32_t NetworkLink::Write(const uint8_t *buffer, int32_t count, int32_t timeoutMs)
{
    if (gone_ || count < 0 || (!buffer && count > 0))
        return kFailed;
    std::vector<uint8_t> out;
    switch (address_.kind) {
    case NetworkKind::RawTcp:
        out.assign(buffer, buffer + count);
        break;
    case NetworkKind::Rfc2217:
        // 255 starts a telnet command, so as data it is sent twice: 01 FF 10 goes out as 01 FF FF
        // 10. The caller still gets 3 as the count, since Write reports its bytes and not those on
        // the wire.
        for (int32_t i = 0; i < count; ++i) {
            out.push_back(buffer[i]);
            if (buffer[i] == kIac)
                out.push_back(kIac);
        }
        break;
    case NetworkKind::ModbusTcp: {
        // Station, PDU, CRC: the gateway takes the station as unit and adds its own CRC.
        // An answer (exception bit set), such as a scan's stand-in for a silent
        // station, is for the line's devices alone: a gateway takes only requests.
        if (count < 4 || (buffer[1] & 0x80) != 0)
            return count;
        const uint16_t transaction = nextTransaction_++;
        AppendBigEndian(out, transaction, 2);
        AppendBigEndian(out, 0, 2);
        // The length counts unit and PDU but not the two CRC bytes: an 8-byte RTU request gives
        // length 6 and 12 bytes on the wire.
        AppendBigEndian(out, static_cast<uint32_t>(count - 2), 2);
        // Copied before the frame is added, so it holds the six header bytes in front of the unit.
        sentHeader_ = out;
        out.insert(out.end(), buffer, buffer + count - 2);
        // Noted before sending, so that TakeMbap can match the answer. Past kOwedTransactions the
        // oldest is forgotten, and an answer to it would be dropped.
        owed_.push_back(transaction);
        if (owed_.size() > kOwedTransactions)
            owed_.pop_front();
        break;
    }
    }
    if (!SendRaw(out, timeoutMs))
        return gone_ ? kFailed : 0;
    return count;
}

// A gateway's answers come whole with their header; each becomes the RTU frame
// the line would carry. One whose transaction is not owed (answered already,
// or from before) is dropped: it is no answer to anything asked now.
void NetworkLink::TakeMbap()
{
    // Loops because one chunk may bring several answers; a part of one at the end stays in mbap_
    // until more bytes come.
    while (mbap_.size() >= kMbapSize) {
        const uint16_t transaction = static_cast<uint16_t>(mbap_[0] << 8 | mbap_[1]);
        const uint16_t protocol = static_cast<uint16_t>(mbap_[2] << 8 | mbap_[3]);
        const size_t length = static_cast<size_t>(mbap_[4] << 8 | mbap_[5]);
        // The length covers at least the unit and a function code, 2, and at most the unit and the
        // longest PDU, 254.
        if (protocol != 0 || length < 2 || length > kLongestPdu + 1) {
            gone_ = true; // no Modbus TCP peer: the stream has no frames to find
            return;
        }
        // The length already counts the unit, which is the header's seventh byte, hence the - 1:
        // length 5 makes a frame of 7 - 1 + 5 = 11 bytes.
        const size_t whole = kMbapSize - 1 + length;
        if (mbap_.size() < whole)
            return;
        const auto owed = std::find(owed_.begin(), owed_.end(), transaction);
        if (owed != owed_.end()) {
            // Each transaction is answered once; a repeat of the same answer finds nothing owed.
            owed_.erase(owed);
            takenHeader_.assign(mbap_.begin(), mbap_.begin() + kMbapSize - 1);
            // Starts at the unit byte, which takes the place of the station address, and adds the
            // CRC that an RTU reader expects.
            const ByteArray frame = WithCrc(ByteArray(mbap_.begin() + kMbapSize - 1, mbap_.begin() + whole));
            decoded_.insert(decoded_.end(), frame.begin(), frame.end());
        }
        // Removed whether it was owed or not, or the loop would meet the same frame again.
        mbap_.erase(mbap_.begin(), mbap_.begin() + whole);
    }
}

bool NetworkLink::AgreeComPortOption(milliseconds timeout)
{
    const std::vector<uint8_t> offer = {kIac, kWill, kBinary,          kIac, kDo, kBinary,
                                        kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead,
                                        kIac, kWill, kComPort};
    // The offers are entered as already answered, command and option in each group of three. When
    // the server agrees to them, Negotiate finds the pair and does not send it a second time.
    for (size_t i = 0; i < offer.size(); i += 3)
        answered_.insert({offer[i + 1], offer[i + 2]});
    if (!SendRaw(offer, static_cast<int32_t>(timeout.count())))
        return false;
    // Negotiate sets comPortAgreed_ on the server's DO or DONT for the option. No word within the
    // time counts as a no.
    PumpUntil([this] { return comPortAgreed_.has_value(); }, timeout);
    return comPortAgreed_.value_or(false);
}

// One byte at a time, with the state kept in telnet_, so a command cut in two by the end of a
// chunk is carried on with the next one.
void NetworkLink::TakeTelnet(uint8_t byte)
{
    switch (telnet_) {
    case Telnet::Data:
        if (byte == kIac)
            telnet_ = Telnet::Iac;
        else
            decoded_.push_back(byte);
        return;
    case Telnet::Iac:
        telnet_ = Telnet::Data;
        if (byte == kIac) {
            // A doubled 255 is one data byte of that value.
            decoded_.push_back(byte);
        } else if (byte >= kWill && byte <= kDont) {
            telnetCommand_ = byte;
            telnet_ = Telnet::Option;
        } else if (byte == kSb) {
            // Left-overs of a block that was broken off must not run into the new one.
            subnegotiation_.clear();
            telnet_ = Telnet::Sub;
        }
        return; // other commands (NOP, go-ahead...) carry nothing for us
    case Telnet::Option:
        telnet_ = Telnet::Data;
        Negotiate(telnetCommand_, byte);
        return;
    case Telnet::Sub:
        if (byte == kIac)
            telnet_ = Telnet::SubIac;
        else
            subnegotiation_.push_back(byte);
        return;
    case Telnet::SubIac:
        // Inside a block 255 is doubled as well. Followed by SE it ends the block; followed by
        // anything else the block is dropped unread.
        if (byte == kIac) {
            subnegotiation_.push_back(byte);
            telnet_ = Telnet::Sub;
        } else {
            telnet_ = Telnet::Data;
            if (byte == kSe)
                TakeSubnegotiation();
        }
        return;
    }
}

// Binary, suppress-go-ahead and the COM-port option both ways; nothing else.
void NetworkLink::Negotiate(uint8_t command, uint8_t option)
{
    const bool wanted = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    if (option == kComPort && (command == kDo || command == kDont))
        comPortAgreed_ = command == kDo;
    uint8_t answer = 0;
    // A DO asks us to use the option and a WILL says the server does. The COM-port option is
    // accepted only in the first direction: a WILL for it gets a DONT.
    if (command == kDo)
        answer = wanted ? kWill : kWont;
    else if (command == kWill)
        answer = wanted && option != kComPort ? kDo : kDont;
    else
        return; // a refusal needs no answer
    // Each answer once: telnet peers that echo agreement back must not loop.
    if (!answered_.insert({answer, option}).second)
        return;
    SendRaw({kIac, answer, option}, kLineControlReplyMs);
}

void NetworkLink::TakeSubnegotiation()
{
    // Byte 0 is the option, byte 1 the server's command code, and the rest the value. Stored by
    // code, so a newer reply replaces an older one.
    if (subnegotiation_.size() >= 2 && subnegotiation_[0] == kComPort)
        confirmed_[subnegotiation_[1]] =
            std::vector<uint8_t>(subnegotiation_.begin() + 2, subnegotiation_.end());
}

void NetworkLink::SendSubnegotiation(uint8_t command, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> out = {kIac, kSb, kComPort, command};
    // A value byte of 255 must be doubled, or the server would take it for the start of the
    // block's end.
    for (const uint8_t byte : value) {
        out.push_back(byte);
        if (byte == kIac)
            out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
    // Forgets an earlier reply before asking anew, so the next one found under this code (101 for
    // the baud rate, 1 + 100) arrived after this point. The send result is not passed on; callers
    // see a failure through gone_ or a reply that does not come.
    confirmed_.erase(static_cast<uint8_t>(command + kServerReply));
    SendRaw(out, kLineControlReplyMs);
}

int32_t NetworkLink::SetLine(int32_t rate, int32_t lineControl)
{
    using namespace line_control;
    if (gone_ || rate <= 0 || !IsLineControl(lineControl))
        return kFailed;
    // Without the COM-port option nothing can be sent to set the line: the rate is only remembered
    // and the call succeeds.
    if (address_.kind != NetworkKind::Rfc2217) {
        rate_ = rate;
        return 0;
    }
    std::vector<uint8_t> baud;
    AppendBigEndian(baud, static_cast<uint32_t>(rate), 4);
    const int32_t parity = lineControl & kParityMask;
    const uint8_t parityCode = parity == kParityOdd    ? kRfcParityOdd
                               : parity == kParityEven ? kRfcParityEven
                                                       : kRfcParityNone;
    // The data-bits field counts up from 5, so a field of 3 is sent as 8. The pairs are kept in a
    // list because the sending, the waiting and the comparing below all walk through the same four
    // settings.
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> settings = {
        {kSetBaudRate, baud},
        {kSetDataSize, {static_cast<uint8_t>(5 + (lineControl & kDataBitsMask))}},
        {kSetParity, {parityCode}},
        {kSetStopSize, {static_cast<uint8_t>((lineControl & kTwoStopBits) ? 2 : 1)}},
    };
    for (const auto &[command, value] : settings)
        SendSubnegotiation(command, value);
    // The server answers each with the value now in force: another rate is a refusal.
    const auto allConfirmed = [&] {
        return std::all_of(settings.begin(), settings.end(), [&](const auto &s) {
            return confirmed_.count(static_cast<uint8_t>(s.first + kServerReply));
        });
    };
    // All four go out before the wait, so their replies share one time limit and may come in any
    // order.
    if (!PumpUntil(allConfirmed, milliseconds(kLineControlReplyMs)))
        return kFailed;
    for (const auto &[command, value] : settings)
        if (confirmed_[static_cast<uint8_t>(command + kServerReply)] != value)
            return kFailed;
    // Set only when every value was confirmed; after a refusal the earlier rate is still the one
    // reported.
    rate_ = rate;
    return 0;
}

int32_t NetworkLink::SetFlowControl(int32_t mode)
{
    if (gone_)
        return kFailed;
    if (address_.kind == NetworkKind::Rfc2217) {
        // Hardware flow control wins when both bits are set, as only one code is sent.
        const uint8_t code = (mode & flow_control::kHardware)   ? kHardwareFlowControl
                             : (mode & flow_control::kSoftware) ? kXonXoffFlowControl
                                                                : kNoFlowControl;
        // The reply is not waited for, so 0 does not say that the server took the setting.
        SendSubnegotiation(kSetControl, {code});
    }
    return 0;
}

// Not waited for: a server in front of a line without modem lines (a
// pseudo-terminal) never confirms them.
int32_t NetworkLink::SetModemLine(bool dtr, int32_t state)
{
    // On raw TCP and Modbus TCP there is no way to pass the line on; the call succeeds without
    // sending anything. Any state but 0 means on.
    if (gone_)
        return kFailed;
    if (address_.kind == NetworkKind::Rfc2217)
        SendSubnegotiation(kSetControl, {dtr ? (state ? kDtrOn : kDtrOff) : (state ? kRtsOn : kRtsOff)});
    return 0;
}
