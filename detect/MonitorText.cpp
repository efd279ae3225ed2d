/*
 * Builds the Chinese monitor lines from an attempt's port, rate and outcome or from received
 * bytes, keeping no state; the start and end lines share one helper, and the ignored-bytes line
 * extends the received one.
 */
#include "MonitorText.h"

#include "codec.h"

namespace {

// head must end in "COM-", as the port number follows it directly.
QString AttemptText(const QString &head, int32_t port, int32_t rate)
{
    return head + QString::number(port) + QStringLiteral(", 波特率 = ") + QString::number(rate);
}

} // namespace

QString StartDetectText(int32_t CurCommPort, int32_t CurBaudrate)
{
    return AttemptText(QStringLiteral("开始检测: COM-"), CurCommPort, CurBaudrate);
}

QString EndDetectText(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)
{
    // The parentheses are needed: + binds tighter than ?:.
    return AttemptText(QStringLiteral("完成检测: COM-"), CurCommPort, CurBaudrate) + QStringLiteral(", ") +
           (isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

QString RecvDataText(const std::vector<uint8_t> &outData)
{
    return QStringLiteral("收到: \r\n    ") + QString::fromStdString(GetHEXString(outData));
}

QString RecvIgnoredText(const std::vector<uint8_t> &outData)
{
    return RecvDataText(outData) + QStringLiteral("\r\n    (不是应答, 已忽略)");
}

QString FixedRateNoteText()
{
    return QStringLiteral("    网络端口的线路速率由服务器设定: 只探测一次, 不扫描波特率");
}

QString FixedRateFoundText(const std::optional<ProbeFindings> &found)
{
    // ReadProbeAnswer gives nothing unless one piece holds both registers, so an answer with just
    // one also lands here.
    if (!found)
        return QStringLiteral("    模块应答了, 但应答中没有站地址和波特率");
    // The first arg fills %1, the next %2; an unlisted rate position shows as 0.
    return QStringLiteral("    模块站地址 = %1, 模块波特率寄存器 = %2 (线路速率由服务器设定)")
        .arg(found->station)
        .arg(found->rate);
}

QString AllOKText()
{
    return QStringLiteral("检测完成!");
}
