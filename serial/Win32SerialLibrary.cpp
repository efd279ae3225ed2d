#include "Win32SerialLibrary.h"

#include "Global.h"
#include "UserData.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace {

constexpr int32_t kFailed = -1;

OpenFailure FailureOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return OpenFailure::Missing;
    // Windows refuses a COM port another program holds as access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenFailure::Busy;
    case ERROR_PRIVILEGE_NOT_HELD:
        return OpenFailure::NoPermission;
    default:
        return OpenFailure::Other;
    }
}

// Windows keeps a COM port to one opener, but wine does not: a second program
// of ours would talk over the first. A named object per device, alive while
// one of our programs holds the port, keeps ours out there too. Null when
// another holds it.
HANDLE TakeDeviceLock(const std::string &path)
{
    std::wstring name = L"Global\\kt52m-tool-port-";
    for (const wchar_t c : WidePath(path))
        name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(c));
    const HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
    if (lock && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

} // namespace

struct Win32SerialLibrary::OpenPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr;
    DCB saved{};
    COMMTIMEOUTS savedTimeouts{};
    int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // The read time-out in force: 0 returns at once, else a read waits that
    // long for its first byte. Nothing in force yet: kNone.
    static constexpr DWORD kNone = MAXDWORD;
    DWORD readWaitMs = kNone;
    // Bytes a wait read ahead; sio_read hands them out first.
    std::vector<uint8_t> pending;
    bool gone = false;

    bool SetTimeouts(DWORD waitMs)
    {
        if (readWaitMs == waitMs)
            return true;
        COMMTIMEOUTS t{};
        // Interval MAXDWORD and multiplier 0: a read takes what waits and
        // returns. With the multiplier MAXDWORD too, it returns at the first
        // byte or after the constant.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = waitMs > 0 ? MAXDWORD : 0;
        t.ReadTotalTimeoutConstant = waitMs;
        // A constant of 0 would mean no time-out at all.
        t.WriteTotalTimeoutConstant = static_cast<DWORD>(std::max(writeTimeoutMs, 1));
        if (!SetCommTimeouts(handle, &t))
            return false;
        readWaitMs = waitMs;
        return true;
    }

    // Reads what waits (waitMs 0) or waits for a first byte; bytes read, or
    // negative when the device is gone.
    int32_t Read(uint8_t *buffer, int32_t capacity, DWORD waitMs)
    {
        DWORD got = 0;
        if (!SetTimeouts(waitMs) || !ReadFile(handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
            gone = true;
            return kFailed;
        }
        return static_cast<int32_t>(got);
    }
};

Win32SerialLibrary::Win32SerialLibrary(std::shared_ptr<PortNumbering> numbering) : numbering_(std::move(numbering))
{
}

Win32SerialLibrary::Win32SerialLibrary(PortMap ports)
    : Win32SerialLibrary(std::make_shared<PortNumbering>(PortsSection{std::move(ports), false}))
{
}

Win32SerialLibrary::~Win32SerialLibrary()
{
    while (!open_.empty())
        sio_close(open_.begin()->first);
}

Win32SerialLibrary::OpenPort *Win32SerialLibrary::Live(int32_t port)
{
    const auto it = open_.find(port);
    return it == open_.end() || it->second->gone ? nullptr : it->second.get();
}

int32_t Win32SerialLibrary::OpenFailed(OpenFailure why)
{
    lastOpenFailure_ = why;
    return kFailed;
}

int32_t Win32SerialLibrary::sio_open(int32_t port)
{
    const std::string path = numbering_->PathOf(port);
    if (path.empty())
        return OpenFailed(OpenFailure::Unmapped);
    if (open_.count(port))
        return OpenFailed(OpenFailure::AlreadyOpen);
    const HANDLE lock = TakeDeviceLock(path);
    if (!lock)
        return OpenFailed(OpenFailure::Busy);
    // Share mode 0: the port is ours alone while open.
    const HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        CloseHandle(lock);
        const OpenFailure why = FailureOf(GetLastError());
        if (why == OpenFailure::NoPermission)
            denied_.insert(path);
        else
            denied_.erase(path);
        return OpenFailed(why);
    }
    denied_.erase(path);
    auto p = std::make_unique<OpenPort>();
    p->handle = handle;
    p->lock = lock;
    p->saved.DCBlength = sizeof p->saved;
    if (!GetCommState(handle, &p->saved) || !GetCommTimeouts(handle, &p->savedTimeouts) || !p->SetTimeouts(0)) {
        CloseHandle(handle);
        CloseHandle(lock);
        return OpenFailed(OpenFailure::NotATerminal);
    }
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);
    PurgeComm(handle, PURGE_RXCLEAR);
    open_[port] = std::move(p);
    lastOpenFailure_ = OpenFailure::None;
    return 0;
}

int32_t Win32SerialLibrary::sio_close(int32_t port)
{
    const auto it = open_.find(port);
    if (it == open_.end())
        return 0;
    OpenPort &p = *it->second;
    // On a vanished device these fail; the close still releases it.
    SetCommState(p.handle, &p.saved);
    SetCommTimeouts(p.handle, &p.savedTimeouts);
    CloseHandle(p.handle);
    CloseHandle(p.lock);
    open_.erase(it);
    return 0;
}

int32_t Win32SerialLibrary::sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl)
{
    using namespace line_control;
    OpenPort *p = Live(port);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const int32_t rate = LibraryRateOfCode(baudCode);
    if (!p || rate < 0 || !IsLineControl(lineControl) || !GetCommState(p->handle, &dcb))
        return kFailed;
    const int32_t parity = lineControl & kParityMask;
    dcb.BaudRate = static_cast<DWORD>(rate);
    dcb.ByteSize = static_cast<BYTE>(5 + (lineControl & kDataBitsMask));
    dcb.StopBits = (lineControl & kTwoStopBits) ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = parity == kParityOdd ? ODDPARITY : parity == kParityEven ? EVENPARITY : NOPARITY;
    dcb.fParity = parity != 0;
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    // An error on the line must not stop every later read and write.
    dcb.fAbortOnError = FALSE;
    return SetCommState(p->handle, &dcb) ? 0 : kFailed;
}

int32_t Win32SerialLibrary::sio_flowctrl(int32_t port, int32_t mode)
{
    using namespace flow_control;
    OpenPort *p = Live(port);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!p || (mode & ~(kHardware | kSoftware)) != 0 || !GetCommState(p->handle, &dcb))
        return kFailed;
    const bool hardware = (mode & kHardware) != 0;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = (mode & kXonXoffOutput) != 0;
    dcb.fInX = (mode & kXonXoffInput) != 0;
    return SetCommState(p->handle, &dcb) ? 0 : kFailed;
}

int32_t Win32SerialLibrary::SetModemLine(int32_t port, unsigned long function)
{
    OpenPort *p = Live(port);
    if (!p)
        return kFailed;
    if (EscapeCommFunction(p->handle, function))
        return 0;
    // Devices without modem lines (virtual ports, wine's pseudo-terminals) refuse as unsupported.
    const DWORD error = GetLastError();
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER
               ? 0
               : kFailed;
}

int32_t Win32SerialLibrary::sio_DTR(int32_t port, int32_t state)
{
    return SetModemLine(port, state ? SETDTR : CLRDTR);
}

int32_t Win32SerialLibrary::sio_RTS(int32_t port, int32_t state)
{
    return SetModemLine(port, state ? SETRTS : CLRRTS);
}

int32_t Win32SerialLibrary::sio_read(int32_t port, uint8_t *buffer, int32_t capacity)
{
    OpenPort *p = Live(port);
    if (!p || !buffer || capacity < 0)
        return kFailed;
    const int32_t ahead = std::min(capacity, static_cast<int32_t>(p->pending.size()));
    std::copy_n(p->pending.begin(), ahead, buffer);
    p->pending.erase(p->pending.begin(), p->pending.begin() + ahead);
    if (ahead == capacity)
        return ahead;
    const int32_t n = p->Read(buffer + ahead, capacity - ahead, 0);
    return n < 0 ? kFailed : ahead + n;
}

int32_t Win32SerialLibrary::WaitReadable(int32_t port, std::chrono::nanoseconds timeout)
{
    OpenPort *p = Live(port);
    if (!p)
        return kFailed;
    if (!p->pending.empty())
        return 1;
    // Whole milliseconds, rounded up: a wait never ends before its time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds(0)));
    const DWORD waitMs = static_cast<DWORD>(std::min<long long>(ms.count(), MAXDWORD - 1));
    uint8_t byte = 0;
    const int32_t n = p->Read(&byte, 1, waitMs);
    if (n < 0)
        return kFailed;
    if (n == 0)
        return 0;
    p->pending.push_back(byte);
    return 1;
}

int32_t Win32SerialLibrary::sio_write(int32_t port, const uint8_t *buffer, int32_t count)
{
    OpenPort *p = Live(port);
    if (!p || count < 0 || (!buffer && count > 0))
        return kFailed;
    if (count == 0)
        return 0;
    DWORD written = 0;
    if (!p->SetTimeouts(p->readWaitMs == OpenPort::kNone ? 0 : p->readWaitMs) ||
        (!WriteFile(p->handle, buffer, static_cast<DWORD>(count), &written, nullptr) &&
         GetLastError() != ERROR_SEM_TIMEOUT)) {
        p->gone = true;
        return kFailed;
    }
    return static_cast<int32_t>(written);
}

int32_t Win32SerialLibrary::sio_getbaud(int32_t port)
{
    OpenPort *p = Live(port);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return p && GetCommState(p->handle, &dcb) ? static_cast<int32_t>(dcb.BaudRate) : kFailed;
}

int32_t Win32SerialLibrary::sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs)
{
    const auto it = open_.find(port);
    if (it == open_.end() || !totalTimeoutMs)
        return kFailed;
    *totalTimeoutMs = it->second->writeTimeoutMs;
    return 0;
}

int32_t Win32SerialLibrary::sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs)
{
    const auto it = open_.find(port);
    if (it == open_.end() || totalTimeoutMs < 0)
        return kFailed;
    OpenPort &p = *it->second;
    p.writeTimeoutMs = totalTimeoutMs;
    // In force at the next read or write.
    p.readWaitMs = OpenPort::kNone;
    return 0;
}

PortNumbering &Win32SerialLibrary::Numbering()
{
    return *numbering_;
}

std::vector<std::string> Win32SerialLibrary::DeniedDevices() const
{
    return {denied_.begin(), denied_.end()};
}
