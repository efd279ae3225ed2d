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

} // namespace

class TestRequestQueue : public QObject {
    Q_OBJECT

  private slots:
    void secondRequestWaitsItsTurn();
    void givenUpRequestLeavesItsFieldAlone();
    void lateAnswerIsItsOwnWhileNothingElseWent();
    void refusalIsExplained();
    void echoAndJunkAreShownNotDecoded();
    void clearForgetsEverything();
};

void TestRequestQueue::secondRequestWaitsItsTurn()
{
    RequestQueue queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    QVERIFY(!queue.Next()); // the first still awaits its reply
    QCOMPARE(queue.Awaited()->code, 2);

    // CH1's reply fills CH1 only, whatever was clicked since.
    QCOMPARE(Describe(queue.Receive(kCh1Reply, ".")), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QVERIFY(!queue.Awaited());
    const std::optional<QueuedRequest> next = queue.Next();
    QVERIFY(next);
    QCOMPARE(next->frame, kReadId.frame);
    QCOMPARE(Describe(queue.Receive(kIdReply, ".")),
             QStringList{"random_ID=48879 / 接收:  | " + QString::fromStdString(GetHEXString(kIdReply))});
    QVERIFY(!queue.Next());
}

void TestRequestQueue::givenUpRequestLeavesItsFieldAlone()
{
    // The module never answered CH1; the ID's reply comes once its own request is out.
    RequestQueue queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.GiveUp();
    // The ID's answer could be taken for CH1's: it waits for the late window.
    QVERIFY(!queue.Next());
    QVERIFY(queue.AwaitsLateAnswer());
    queue.LateWindowOver();
    QCOMPARE(queue.Next()->code, 11);
    QVERIFY(!queue.AwaitsLateAnswer());
    QCOMPARE(Describe(queue.Receive(kIdReply, ".")).front().left(15), QStringLiteral("random_ID=48879"));

    // CH1's reply after that fills nothing: it is late; another station's is just no answer.
    QCOMPARE(Describe(queue.Receive(kCh1Reply, ".")), QStringList{" / 接收(丢弃: 迟到应答):  | 01 03 02 00 FD 79 C5"});
    const ByteArray otherStation = Frame("05 03 02 00 FD");
    QCOMPARE(Describe(queue.Receive(otherStation, ".")),
             QStringList{" / 接收(丢弃: 无对应请求):  | " + QString::fromStdString(GetHEXString(otherStation))});
    // A doubled reply is no second answer; it looks like CH1's late answer, and is named so.
    QVERIFY(queue.Submit(kReadId));
    const QString id = QString::fromStdString(GetHEXString(kIdReply));
    QCOMPARE(Describe(queue.Receive(Join(kIdReply, kIdReply), ".")),
             (QStringList{"random_ID=48879 / 接收:  | " + id, " / 接收(丢弃: 迟到应答):  | " + id}));
}

void TestRequestQueue::lateAnswerIsItsOwnWhileNothingElseWent()
{
    // Given up, and however late: nothing else went out, so CH1's answer is CH1's.
    RequestQueue queue;
    QVERIFY(queue.Submit(kReadCh1));
    queue.GiveUp();
    queue.LateWindowOver();
    QCOMPARE(Describe(queue.Receive(kCh1Reply, ".")), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QVERIFY(!queue.AwaitsLateAnswer());

    // Within the window a waiting read is held back until the late answer came.
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.GiveUp();
    QVERIFY(!queue.Next());
    QCOMPARE(Describe(queue.Receive(kCh1Reply, ".")), QStringList{"CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5"});
    QCOMPARE(queue.Next()->code, 11);

    // A write cannot be confused with a read: it goes out at once, and CH1's
    // answer then is late.
    QVERIFY(queue.Receive(kIdReply, ".").size() == 1);
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kSetRate));
    queue.GiveUp();
    QCOMPARE(queue.Next()->code, 0);
    QCOMPARE(Describe(queue.Receive(kCh1Reply, ".")), QStringList{" / 接收(丢弃: 迟到应答):  | 01 03 02 00 FD 79 C5"});
    QVERIFY(queue.Awaited());
}

void TestRequestQueue::refusalIsExplained()
{
    RequestQueue queue;
    QVERIFY(queue.Submit(kSetRate));
    const ByteArray refusal = Frame("01 86 03");
    QCOMPARE(Describe(queue.Receive(refusal, ".")),
             (QStringList{" / 接收:  | " + QString::fromStdString(GetHEXString(refusal)),
                          " / 异常应答: 功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)"}));
    QVERIFY(!queue.Awaited());

    // A refused read fills nothing: its bytes are no value.
    QVERIFY(queue.Submit(kReadCh1));
    const std::vector<ReplyEntry> entries = queue.Receive(Frame("01 83 02"), ".");
    QCOMPARE(entries.size(), size_t(2));
    QVERIFY(entries[0].updates.empty());
}

void TestRequestQueue::echoAndJunkAreShownNotDecoded()
{
    RequestQueue queue;
    QVERIFY(queue.Submit(kReadCh1));
    ByteArray received = Join(kReadCh1.frame, kCh1Reply);
    received.push_back(0x55);
    QCOMPARE(Describe(queue.Receive(received, ".")),
             (QStringList{" / 接收(丢弃: 回显):  | 01 03 00 28 00 01 04 02", "CH1=25.3 / 接收:  | 01 03 02 00 FD 79 C5",
                          " / 接收(丢弃: 无效数据):  | 55"}));

    // A bad CRC or another station settles nothing: the reply may still come.
    QVERIFY(queue.Submit(kReadCh1));
    QCOMPARE(Describe(queue.Receive({0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0x9F}, ".")),
             QStringList{" / 接收(丢弃: CRC错误):  | 01 03 02 00 FD 79 9F"});
    const ByteArray otherStation = Frame("05 03 02 00 FD");
    QCOMPARE(Describe(queue.Receive(otherStation, ".")),
             QStringList{" / 接收(丢弃: 站地址不符):  | " + QString::fromStdString(GetHEXString(otherStation))});
    QVERIFY(queue.Awaited());
    // Fewer than two bytes is what the port object gives when nothing came.
    QVERIFY(queue.Receive({0x01}, ".").empty());
}

void TestRequestQueue::clearForgetsEverything()
{
    RequestQueue queue;
    QVERIFY(queue.Submit(kReadCh1));
    QVERIFY(!queue.Submit(kReadId));
    queue.Clear();
    QVERIFY(!queue.Awaited());
    QVERIFY(!queue.Next());
    QVERIFY(queue.Submit(kSetRate));
}

QTEST_GUILESS_MAIN(TestRequestQueue)
#include "tst_requestqueue.moc"
