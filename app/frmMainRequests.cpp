// The main window's read and set buttons, the send path and the reply path.
// What to send and what a reply means is decided in protocol/; here the
// window only gathers its fields, applies the outcome and talks to oComm.

#include "frmMain.h"

#include "Global.h"
#include "frames.h"
#include "linetiming.h"
#include "modbusrtu.h"
#include "replies.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// The user's decimal separator, for numbers typed and shown.
std::string DecimalSeparator()
{
    return QLocale().decimalPoint().toStdString();
}

// The position the list shows: the entry whose text it displays, -1 for none
// (an editable list showing typed text or the blank a read left).
int ShownPosition(const QComboBox *list)
{
    const int index = list->currentIndex();
    return index >= 0 && list->itemText(index) == list->currentText() ? index : -1;
}

// How the open port talks.
LineSettings PortLine(const cComm::Settings &port)
{
    LineSettings line;
    line.rate = CodeToBaud(port.BaudCode);
    line.twoStopBits = port.StopBitsCode == line_control::kTwoStopBits;
    line.parity = port.ParityCode == line_control::kParityOdd ? 1 : port.ParityCode == line_control::kParityEven ? 2 : 0;
    line.overNetwork = port.Link != LinkKind::Device;
    return line;
}

} // namespace

void frmMain::ConnectRequestButtons()
{
    const std::pair<QPushButton *, ::Button> buttons[] = {
        {Command8, ::Button::Command8},   {Command9, ::Button::Command9},   {Command12, ::Button::Command12},
        {Command25, ::Button::Command25}, {Command20, ::Button::Command20}, {Command7, ::Button::Command7},
        {Command36, ::Button::Command36}, {Command27, ::Button::Command27}, {Command40, ::Button::Command40},
        {Command11, ::Button::Command11}, {Command2, ::Button::Command2},   {Command14, ::Button::Command14},
        {Command22, ::Button::Command22}, {Command65, ::Button::Command65}, {Command55, ::Button::Command55},
        {Command21, ::Button::Command21}, {Command6, ::Button::Command6},   {Command64, ::Button::Command64},
        {Command60, ::Button::Command60}, {Command26, ::Button::Command26}, {Command41, ::Button::Command41},
        {Command15, ::Button::Command15}, {Command3, ::Button::Command3},   {Command13, ::Button::Command13},
        {Command19, ::Button::Command19},
    };
    for (const auto &[widget, button] : buttons) {
        const ::Button id = button;
        connect(widget, &QPushButton::clicked, this, [this, id] { RequestButton_Click(id); });
    }
}

FieldTexts frmMain::GatherFieldTexts() const
{
    FieldTexts texts;
    texts.Slaveaddr = Slaveaddr->text().toStdString();
    texts.fhGPRSaddr = fhGPRSaddr->text().toStdString();
    texts.just1 = just1->text().toStdString();
    texts.just2 = just2->text().toStdString();
    texts.bt = ShownPosition(bt);
    texts.usart_stop = ShownPosition(usart_stop);
    texts.usart_PS = ShownPosition(usart_PS);
    texts.Array_type_CH1 = ShownPosition(Array_type_CH1);
    texts.Array_type_CH2 = ShownPosition(Array_type_CH2);
    return texts;
}

void frmMain::RequestButton_Click(::Button button)
{
    const std::string separator = DecimalSeparator();
    const RequestResult request = ComposeRequest(button, GatherFieldTexts(), separator);
    if (!request.ok()) {
        // The guard's box has no icon; a bad number gets a warning. Neither changes PendingCmd.
        const QMessageBox::Icon icon =
            request.error == RequestError::SelectFirst ? QMessageBox::NoIcon : QMessageBox::Warning;
        ShowMessage(QString(), QString::fromStdString(RefusalMessage(request, separator)), icon);
        return;
    }
    for (const Blank &blank : request.blanks)
        BlankField(blank.field, blank.kind);
    PendingCmd = request.PendingCmd;
    SendHexCommand(request.hexText);
}

void frmMain::BlankField(Field field, BlankKind kind)
{
    if (QLineEdit *box = FieldBox(field)) {
        box->setText(QStringLiteral(" "));
        return;
    }
    QComboBox *list = FieldList(field);
    if (!list)
        return;
    list->setCurrentIndex(-1);
    if (kind == BlankKind::Space && list->isEditable())
        list->setEditText(QStringLiteral(" "));
}

void frmMain::SendHexCommand(const std::string &text)
{
    const std::optional<ByteArray> frame = BuildFrame(text);
    if (!frame)
        return;
    if (oComm && oComm->PortOpen()) {
        // While a reply is awaited the request waits its turn: a reply is only
        // ever decoded for the request it answers.
        if (requests_.Submit({PendingCmd, *frame}))
            SendRequest(*requests_.Awaited());
    } else {
        ShowMessage(QString(), QStringLiteral("串口未打开!"), QMessageBox::Information);
    }
}

RequestOwner frmMain::NewRequestOwner()
{
    return ++lastOwner_;
}

StationResult frmMain::StationAddress() const
{
    return ReadStation(Slaveaddr->text().toStdString());
}

QString frmMain::StationRefusal(const StationResult &station) const
{
    RequestResult refused;
    refused.error = station.error;
    refused.errorField = Field::Slaveaddr;
    return QString::fromStdString(RefusalMessage(refused, DecimalSeparator()));
}

bool frmMain::SubmitRequest(RequestOwner owner, const ByteArray &frame, bool quiet)
{
    // Only on the port the user opened (the close button shows it), never on
    // one that a detection run opened.
    if (!oComm || !oComm->PortOpen() || !cmdClosePort->isEnabled())
        return false;
    if (requests_.Submit({0, frame, owner, quiet}))
        SendRequest(*requests_.Awaited());
    return true;
}

void frmMain::Settle(const Settlement &settled)
{
    if (settled.request.owner == kButtonOwner)
        return;
    emit RequestSettled(settled);
    // Another window wrote (a calibration): the fields it changed are read
    // again once it is done, so none keeps a value that a click on 设置 would
    // write back.
    if (settled.end == RequestEnd::Answered) {
        for (::Button button : ReadBackAfterWrite(settled.request.frame)) {
            if (std::find(readBack_.begin(), readBack_.end(), button) == readBack_.end())
                readBack_.push_back(button);
        }
    }
}

void frmMain::ReadBackWritten()
{
    const std::vector<::Button> buttons = std::move(readBack_);
    readBack_.clear();
    for (::Button button : buttons)
        RequestButton_Click(button);
}

RequestQueue::Instant frmMain::LineNow()
{
    return lineClock_.Now();
}

void frmMain::ArmReplyDeadline(RequestQueue::Instant now)
{
    // The request's and the longest answer's time on the line, and the time
    // the module has to answer (longer on a line that has answered late).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(requests_.Deadline() - now);
    ReplyDeadline->start(static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
}

void frmMain::SendRequest(const QueuedRequest &request)
{
    const ByteArray &frame = request.frame;
    oComm->SendData(frame);
    const RequestQueue::Instant sent = LineNow();
    requests_.Sent(sent, PortLine(oComm->PortSettings()), std::chrono::milliseconds(ReplyTimeMs));
    if (AllowMonitor && !request.quiet)
        AppendMonitor(QString::fromStdString(SentLogText(frame, oComm->LastMbapHeader(false))));
    replyOverdue_ = false;
    ArmReplyDeadline(sent);
}

void frmMain::SendNextRequest()
{
    if (requests_.Awaited())
        return;
    ReplyDeadline->stop();
    if (!requests_.AwaitsLateAnswer())
        LateWindow->stop();
    if (const std::optional<QueuedRequest> next = requests_.Next()) {
        LateWindow->stop();
        SendRequest(*next);
    }
}

void frmMain::ReplyDeadline_Timer()
{
    replyOverdue_ = true;
    // Bytes already received are judged first: the reply may be among them.
    if (oComm && (oComm->DataLen() > 0 || Timer1->isActive()))
        return;
    const std::optional<Settlement> givenUp = GiveUpRequest();
    SendNextRequest();
    if (givenUp)
        Settle(*givenUp);
}

std::optional<Settlement> frmMain::GiveUpRequest()
{
    std::optional<Settlement> givenUp = requests_.GiveUp();
    // Said also when frames are not shown: else a field just stays blank. A
    // live run counts its own misses.
    if (givenUp && !givenUp->request.quiet)
        AppendMonitor(QStringLiteral("无应答: ") +
                      QString::fromStdString(GetHEXString(givenUp->request.frame)));
    lateWindowOver_ = false;
    // The reply time has passed once already.
    const auto replyTime = std::chrono::ceil<std::chrono::milliseconds>(
        requests_.ReplyTime(std::chrono::milliseconds(ReplyTimeMs)));
    LateWindow->start(static_cast<int>((kLateAnswerReplyTimes - 1) * replyTime.count()));
    return givenUp;
}

void frmMain::LateWindow_Timer()
{
    // Bytes already received may be the late answer: they are judged first.
    lateWindowOver_ = true;
    if (oComm && (oComm->DataLen() > 0 || Timer1->isActive()))
        return;
    EndLateWindow();
}

void frmMain::EndLateWindow()
{
    lateWindowOver_ = false;
    requests_.LateWindowOver();
    SendNextRequest();
}

bool frmMain::RepliesLeftToDetection() const
{
    // From a detection's start until a button is pressed, unless another
    // window's request awaits its reply on the port opened since.
    const std::optional<QueuedRequest> &awaited = requests_.Awaited();
    return PendingCmd == -1 && !(awaited && awaited->owner != kButtonOwner);
}

void frmMain::oComm_OnComm()
{
    // Nothing to take: the bytes of that frame were taken as soon as they were whole.
    if (RepliesLeftToDetection() || (oComm && oComm->DataLen() == 0))
        return;
    // Restart the countdown: frames closer together than one interval are taken together.
    Timer1->start();
}

void frmMain::TakeWholeOwnedReply()
{
    const std::optional<QueuedRequest> &awaited = requests_.Awaited();
    // Reads only: a write's answer is a copy of it, which an echo looks like.
    if (!oComm || !awaited || awaited->owner == kButtonOwner || awaited->frame.size() < 2 ||
        awaited->frame[1] != modbus::kReadHolding || oComm->DataLen() == 0 || RepliesLeftToDetection())
        return;
    if (!FindAnswer(SplitReply(oComm->PeekData(), awaited->frame)))
        return;
    Timer1->stop();
    ProcessReply();
}

void frmMain::Timer1_Timer()
{
    Timer1->stop();
    if (!RepliesLeftToDetection())
        ProcessReply();
}

void frmMain::ProcessReply()
{
    if (RepliesLeftToDetection() || !oComm)
        return;
    ReplyData = oComm->GetData();
    std::vector<Settlement> settled;
    for (const ReplyEntry &entry :
         requests_.Receive(ReplyData, LineNow(), DecimalSeparator(), oComm->LastMbapHeader(true))) {
        for (const FieldUpdate &update : entry.updates) {
            if (update.kind == UpdateKind::Text) {
                if (QLineEdit *box = FieldBox(update.field))
                    box->setText(QString::fromStdString(update.text));
            } else if (QComboBox *list = FieldList(update.field)) {
                list->setCurrentIndex(update.position);
            }
        }
        if (AllowMonitor && !entry.quiet)
            AppendMonitor(QString::fromStdString(entry.logText));
        if (entry.settled)
            settled.push_back(*entry.settled);
    }
    // A late answer to an earlier request shows the line slow: the awaited one gets longer.
    if (const RequestQueue::Instant now = LineNow();
        replyOverdue_ && requests_.Awaited() && requests_.Deadline() > now) {
        replyOverdue_ = false;
        ArmReplyDeadline(now);
    }
    if (replyOverdue_ && requests_.Awaited()) {
        if (std::optional<Settlement> givenUp = GiveUpRequest())
            settled.push_back(std::move(*givenUp));
    }
    replyOverdue_ = false;
    if (lateWindowOver_)
        EndLateWindow();
    else
        SendNextRequest();
    // Owners hear of their requests once the line has moved on, so what they
    // ask next queues behind a click that waits.
    for (const Settlement &s : settled)
        Settle(s);
}

QLineEdit *frmMain::FieldBox(Field field) const
{
    switch (field) {
    case Field::Slaveaddr: return Slaveaddr;
    case Field::CH1: return CH1;
    case Field::CH2: return CH2;
    case Field::NtcTemp: return NtcTemp;
    case Field::fhGPRSaddr: return fhGPRSaddr;
    case Field::random_ID: return random_ID;
    case Field::just1: return just1;
    case Field::just2: return just2;
    default: return nullptr;
    }
}

QComboBox *frmMain::FieldList(Field field) const
{
    switch (field) {
    case Field::bt: return bt;
    case Field::Array_type_CH1: return Array_type_CH1;
    case Field::Array_type_CH2: return Array_type_CH2;
    case Field::usart_stop: return usart_stop;
    case Field::usart_PS: return usart_PS;
    default: return nullptr;
    }
}
