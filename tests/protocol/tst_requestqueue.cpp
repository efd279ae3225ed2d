// One request on the line at a time: a request made while a reply is awaited
// waits its turn, every reply is decoded under the request it answers, and what
// is not an answer is logged as dropped.
#include "FieldNames.h"
#include "requestqueue.h"

#include <QtTest>

namespace {

ByteArray Frame(const char *payload)
{
    return WithCrc(GetByteArrForHexString(payload, " ").value_or(ByteArray()));
}

ByteArray Join(const ByteArray &a, const ByteArray &b)
{
    ByteArray joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// "CH1=25.3 / 接收: ..." for each entry: its updates, then its log text.
QStringList Describe(const std::vector<ReplyEntry> &entries)
{
    QStringList out;
    for (const ReplyEntry &entry : entries) {
        QStringList updates;
        for (const FieldUpdate &u : entry.updates)
            updates << FieldName(u.field) + (u.kind == UpdateKind::Text ? "=" + QString::fromStdString(u.text)
                                                                         : "#" + QString::number(u.position));
        out << updates.join(";") + " / " + QString::fromStdString(entry.logText).replace("\r\n", " | ");
    }
    return out;
}

const QueuedRequest kReadCh1{2, Frame("01 03 00 28 00 01")};
const QueuedRequest kReadId{11, Frame("01 03 00 21 00 01")};
const QueuedRequest kSetRate{0, Frame("01 06 00 03 00 05")};
const ByteArray kCh1Reply = Frame("01 03 02 00 FD");
const ByteArray kIdReply = Frame("01 03 02 BE EF");

// The queue as the window drives it: what goes out is sent at once, and time
// moves on between a request and what comes.
class Driven {
  public:
    bool Submit(QueuedRequest request)
    {
        const bool out = queue_.Submit(std::move(request));
        if (out)
            Sent();
        return out;
    }
    std::optional<QueuedRequest> Next()
    {
        std::optional<QueuedRequest> next = queue_.Next();
        if (next)
            Sent();
        return next;
    }
    std::vector<ReplyEntry> Receive(const ByteArray &bytes)
    {
        now_ += std::chrono::milliseconds(20);
        return queue_.Receive(bytes, now_, ".");
    }
    std::optional<Settlement> GiveUp() { return queue_.GiveUp(); }
    void LateWindowOver() { queue_.LateWindowOver(); }
    const std::optional<QueuedRequest> &Awaited() const { return queue_.Awaited(); }
    bool AwaitsLateAnswer() const { return queue_.AwaitsLateAnswer(); }
    std::vector<Settlement> Clear() { return queue_.Clear(); }

  private:
    void Sent()
    {
        now_ += std::chrono::milliseconds(10);
        queue_.Sent(now_, {9600}, std::chrono::milliseconds(1000));
    }

    RequestQueue queue_;
    RequestQueue::Instant now_{};
};

} // namespace

class TestRequestQueue : public QObject {
    Q_OBJECT

  private slots:
    void secondRequestWaitsItsTurn();
    void givenUpRequestLeavesItsFieldAlone();
    void lateAnswerIsItsOwnWhileNothingElseWent();
    void lateAnswerNeverTakenForAnother();
    void refusalIsExplained();
    void echoAndJunkAreShownNotDecoded();
    void clearForgetsEverything();
    void anotherOwnersRequestsSettle();
};

void TestRequestQueue::secondRequestWaitsItsTurn()
{
    Driven queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    QVERIFY(!queue.Next()); // the first still awaits its reply
    QCOMPARE(queue.Awaited()->code, 2);

    // CH1's reply fills CH1 only, whatever was clicked since.
    QCOMPARE(Describe(queue.Receive(kCh1Reply)), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QVERIFY(!queue.Awaited());
    const std::optional<QueuedRequest> next = queue.Next();
    QVERIFY(next);
    QCOMPARE(next->frame, kReadId.frame);
    QCOMPARE(Describe(queue.Receive(kIdReply)),
             QStringList{"random_ID=48879 / 接收:  | " + QString::fromStdString(GetHEXString(kIdReply))});
    QVERIFY(!queue.Next());
}

void TestRequestQueue::givenUpRequestLeavesItsFieldAlone()
{
    // CH1 gets no answer in its reply time; the ID waits its turn.
    Driven queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.GiveUp();
    // The ID's answer could be taken for CH1's: it waits for the late window.
    QVERIFY(!queue.Next());
    QVERIFY(queue.AwaitsLateAnswer());
    queue.LateWindowOver();
    QCOMPARE(queue.Next()->code, 11);
    QVERIFY(!queue.AwaitsLateAnswer());
    // The first answer of that layout may still be CH1's, late: a module
    // answers in turn. It fills nothing; the next is the ID's own.
    const QString id = QString::fromStdString(GetHEXString(kIdReply));
    QCOMPARE(Describe(queue.Receive(kIdReply)), QStringList{" / 接收(丢弃: 迟到应答):  | " + id});
    QVERIFY(queue.Awaited());
    QCOMPARE(Describe(queue.Receive(kIdReply)).front().left(15), QStringLiteral("random_ID=48879"));

    // Another station's answer is no answer; a doubled reply is no second answer.
    const ByteArray otherStation = Frame("05 03 02 00 FD");
    QCOMPARE(
        Describe(queue.Receive(otherStation)),
        QStringList{" / 接收(丢弃: 无对应请求):  | " + QString::fromStdString(GetHEXString(otherStation))});
    QVERIFY(queue.Submit(kReadId));
    QCOMPARE(Describe(queue.Receive(Join(kIdReply, kIdReply))),
             (QStringList{"random_ID=48879 / 接收:  | " + id, " / 接收(丢弃: 无对应请求):  | " + id}));
}

void TestRequestQueue::lateAnswerIsItsOwnWhileNothingElseWent()
{
    // Given up, and however late: nothing else went out, so CH1's answer is CH1's.
    Driven queue;
    QVERIFY(queue.Submit(kReadCh1));
    queue.GiveUp();
    queue.LateWindowOver();
    QCOMPARE(Describe(queue.Receive(kCh1Reply)), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QVERIFY(!queue.AwaitsLateAnswer());

    // Within the window a waiting read is held back until the late answer came.
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.GiveUp();
    QVERIFY(!queue.Next());
    QCOMPARE(Describe(queue.Receive(kCh1Reply)), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QCOMPARE(queue.Next()->code, 11);

    // A write cannot be confused with a read: it goes out at once, and CH1's
    // answer then is late.
    QVERIFY(queue.Receive(kIdReply).size() == 1);
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kSetRate));
    queue.GiveUp();
    QCOMPARE(queue.Next()->code, 0);
    QCOMPARE(Describe(queue.Receive(kCh1Reply)),
             QStringList{" / 接收(丢弃: 迟到应答):  | 01 03 02 00 FD 79 C5"});
    QVERIFY(queue.Awaited());
}

// A module 3.5 s late on a 1 s reply time: CH1 is given up, its late window
// ends, the module temperature goes out; CH1's answer then comes, and fits the
// temperature's layout. It is late, not the temperature; and the line, shown
// slow, gives the temperature the time its own answer needs.
void TestRequestQueue::lateAnswerNeverTakenForAnother()
{
    using std::chrono::milliseconds;
    const QueuedRequest readTemp{8, Frame("01 03 00 05 00 01")};
    RequestQueue queue;
    const LineSettings line{9600};
    QVERIFY(queue.Submit(kReadCh1));
    queue.Sent(milliseconds(0), line, milliseconds(1000));
    QVERIFY(!queue.Submit(readTemp));
    queue.GiveUp();
    QVERIFY(!queue.Next());
    queue.LateWindowOver();
    QCOMPARE(queue.Next()->code, 8);
    queue.Sent(milliseconds(3000), line, milliseconds(1000));
    const RequestQueue::Instant firstDeadline = queue.Deadline();
    QCOMPARE(Describe(queue.Receive(kCh1Reply, milliseconds(3510), ".")),
             QStringList{" / 接收(丢弃: 迟到应答):  | 01 03 02 00 FD 79 C5"});
    QVERIFY(queue.Awaited());
    QVERIFY(queue.Deadline() > firstDeadline);
    QVERIFY(queue.Deadline() > milliseconds(6510));
    QCOMPARE(Describe(queue.Receive(Frame("01 03 02 00 FA"), milliseconds(6510), ".")).front().left(12),
             QStringLiteral("NtcTemp=25 /"));
    // The next request gets the longer reply time from the start.
    QVERIFY(queue.ReplyTime(milliseconds(1000)) >= milliseconds(3500));
}

void TestRequestQueue::refusalIsExplained()
{
    Driven queue;
    QVERIFY(queue.Submit(kSetRate));
    const ByteArray refusal = Frame("01 86 03");
    QCOMPARE(Describe(queue.Receive(refusal)),
             (QStringList{" / 接收:  | " + QString::fromStdString(GetHEXString(refusal)),
                          " / 异常应答: 功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)"}));
    QVERIFY(!queue.Awaited());

    // A refused read fills nothing: its bytes are no value.
    QVERIFY(queue.Submit(kReadCh1));
    const std::vector<ReplyEntry> entries = queue.Receive(Frame("01 83 02"));
    QCOMPARE(entries.size(), size_t(2));
    QVERIFY(entries[0].updates.empty());
}

void TestRequestQueue::echoAndJunkAreShownNotDecoded()
{
    Driven queue;
    QVERIFY(queue.Submit(kReadCh1));
    ByteArray received = Join(kReadCh1.frame, kCh1Reply);
    received.push_back(0x55);
    QCOMPARE(Describe(queue.Receive(received)),
             (QStringList{" / 接收(丢弃: 回显):  | 01 03 00 28 00 01 04 02",
                          "CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5", " / 接收(丢弃: 无效数据):  | 55"}));

    // A bad CRC or another station settles nothing: the reply may still come.
    QVERIFY(queue.Submit(kReadCh1));
    QCOMPARE(Describe(queue.Receive({0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0x9F})),
             QStringList{" / 接收(丢弃: CRC错误):  | 01 03 02 00 FD 79 9F"});
    const ByteArray otherStation = Frame("05 03 02 00 FD");
    QCOMPARE(
        Describe(queue.Receive(otherStation)),
        QStringList{" / 接收(丢弃: 站地址不符):  | " + QString::fromStdString(GetHEXString(otherStation))});
    QVERIFY(queue.Awaited());
    // Fewer than two bytes is what the port object gives when nothing came.
    QVERIFY(queue.Receive({0x01}).empty());
}

void TestRequestQueue::clearForgetsEverything()
{
    Driven queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.Clear();
    QVERIFY(!queue.Awaited());
    QVERIFY(!queue.Next());
    QVERIFY(queue.Submit(kSetRate));
}

void TestRequestQueue::anotherOwnersRequestsSettle()
{
    constexpr RequestOwner kTrend = 7;
    const QueuedRequest channels{0, Frame("01 03 00 28 00 02"), kTrend, true};
    const QueuedRequest module{0, Frame("01 03 00 05 00 01"), kTrend, true};
    Driven queue;
    QVERIFY(queue.Submit(channels));
    QVERIFY(!queue.Submit(kReadId)); // a click takes its turn between the owner's requests
    QVERIFY(!queue.Submit(module));

    // Its answer fills no field and carries the values, a failed channel as it came.
    std::vector<ReplyEntry> entries = queue.Receive(Frame("01 03 04 00 D7 F8 00"));
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY(entries[0].updates.empty());
    QVERIFY(entries[0].settled);
    QCOMPARE(entries[0].settled->request.owner, kTrend);
    QCOMPARE(entries[0].settled->end, RequestEnd::Answered);
    QCOMPARE(entries[0].settled->values, (std::vector<uint16_t>{0x00D7, 0xF800}));

    // The click's answer is the button's, decoded as ever.
    QCOMPARE(queue.Next()->owner, kButtonOwner);
    entries = queue.Receive(kIdReply);
    QCOMPARE(entries[0].updates.size(), size_t(1));
    QCOMPARE(entries[0].settled->request.owner, kButtonOwner);

    // Given up, refused, dropped.
    QCOMPARE(queue.Next()->frame, module.frame);
    std::optional<Settlement> givenUp = queue.GiveUp();
    QVERIFY(givenUp);
    QCOMPARE(givenUp->end, RequestEnd::NoAnswer);
    QCOMPARE(givenUp->request.frame, module.frame);
    QVERIFY(!queue.GiveUp());
    // Its late answer is still its own, logged, but its owner has heard already.
    entries = queue.Receive(Frame("01 03 02 00 FD"));
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY(!entries[0].settled);
    QVERIFY(entries[0].quiet);
    QCOMPARE(QString::fromStdString(entries[0].logText).left(4), QStringLiteral("接收: "));

    QVERIFY(queue.Submit(module));
    entries = queue.Receive(Frame("01 83 02"));
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].settled->end, RequestEnd::Refused);
    QVERIFY(entries[0].settled->values.empty());
    QVERIFY(!entries[1].settled);

    QVERIFY(queue.Submit(channels));
    QVERIFY(!queue.Submit(module));
    const std::vector<Settlement> dropped = queue.Clear();
    QCOMPARE(dropped.size(), size_t(2));
    QCOMPARE(dropped[0].request.frame, channels.frame);
    QCOMPARE(dropped[1].request.frame, module.frame);
    QCOMPARE(dropped[1].end, RequestEnd::Dropped);
}

QTEST_GUILESS_MAIN(TestRequestQueue)
#include "tst_requestqueue.moc"
