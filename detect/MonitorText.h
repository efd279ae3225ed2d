#pragma once
// The monitor lines that the main window writes for the detector's events.

#include "cAutoComm.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// "开始检测: COM-3, 波特率 = 300"
QString StartDetectText(int32_t CurCommPort, int32_t CurBaudrate);
// "完成检测: COM-3, 波特率 = 300, 通讯正常", or "通讯超时" at the end when isOK is false.
QString EndDetectText(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
// "收到: ", CR LF, four spaces, then the bytes as hex text.
QString RecvDataText(const std::vector<uint8_t> &outData);
// RecvDataText, then a line saying the bytes were no answer.
QString RecvIgnoredText(const std::vector<uint8_t> &outData);
// After StartDetectText for a port whose server fixes the line rate.
QString FixedRateNoteText();
// What the module's answer on such a port says: its station and the rate of its
// rate register (nothing: the answer held neither).
QString FixedRateFoundText(const std::optional<ProbeFindings> &found);
// "检测完成!"
QString AllOKText();
