#pragma once
// kt52m-cli's exit statuses: the scripting contract, listed by --help and
// documented in kt52m-cli.1.

namespace exit_status {
constexpr int kOk = 0;
constexpr int kUsage = 2;          // bad arguments or a bad profile file; nothing was sent
constexpr int kPortMissing = 3;    // no such port, not a serial device, or it went away
constexpr int kPortBusy = 4;       // another program holds the port
constexpr int kPortPermission = 5; // the user may not open the port
constexpr int kNoAnswer = 6;       // the module did not answer in time
constexpr int kBadReply = 7;       // bytes came back, but no answer: wrong CRC, station, function...
constexpr int kRefused = 8;        // the module refused a request (Modbus exception)
constexpr int kVerifyFailed = 9;   // a value read back differs from the one written or the profile's
constexpr int kFileError = 10;     // a file could not be read or written
constexpr int kTaken = 11;         // readdress, rebaud: something answers at the new place already
constexpr int kNotCalibrated = 12; // calibrate refused: unsteady or failed readings, offset out of range
constexpr int kNotWritten = 13;    // calibrate wrote nothing: no --yes off a terminal, or the answer was no
constexpr int kNetworkUnreachable = 14; // a network port: no connection, the server refused the line,
                                        // or it closed the connection or stopped answering

struct Meaning {
    int status;
    const char *words; // as --help lists it
};
// Every status, in order.
constexpr Meaning kMeanings[] = {
    {kOk, "done"},
    {kUsage, "bad arguments"},
    {kPortMissing, "no such port"},
    {kPortBusy, "port busy"},
    {kPortPermission, "no permission"},
    {kNoAnswer, "no answer"},
    {kBadReply, "bad reply"},
    {kRefused, "refused by the module"},
    {kVerifyFailed, "verify failed"},
    {kFileError, "file error"},
    {kTaken, "address or rate taken"},
    {kNotCalibrated, "calibration refused"},
    {kNotWritten, "calibration not written"},
    {kNetworkUnreachable, "network port unreachable"},
};
} // namespace exit_status
