// Network port addresses: what is taken, how it is written back, and every
// malformed form refused before anything is sent.
#include "NetworkAddress.h"

#include <QTest>

// Feeds ParseNetworkAddress with tables of addresses: one of texts it must take apart and write
// back in a single normal form, one of texts it must refuse with a particular error. The error
// enum is made known to Qt's meta-type system here so that it can be a column of the second table.
Q_DECLARE_METATYPE(AddressError)

class TestNetworkAddress : public QObject {
    Q_OBJECT

  private slots:
    // The last column is the normal form: scheme in small letters, port written out, no slash at
    // the end. Kinds go in as int, since only the error enum is registered above.
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("written");
        const int raw = int(NetworkKind::RawTcp), rfc = int(NetworkKind::Rfc2217),
                  mb = int(NetworkKind::ModbusTcp);
        QTest::newRow("raw ipv4") << "tcp://10.0.0.5:4001" << raw << "10.0.0.5" << 4001
                                  << "tcp://10.0.0.5:4001";
        QTest::newRow("rfc name") << "rfc2217://moxa-3.plant.local:4001" << rfc << "moxa-3.plant.local"
                                  << 4001 << "rfc2217://moxa-3.plant.local:4001";
        QTest::newRow("scheme case") << "RFC2217://h:1" << rfc << "h" << 1 << "rfc2217://h:1";
        // Modbus has a default port, 502; the other two schemes are refused without one, as the
        // table of refusals shows.
        QTest::newRow("modbus default") << "modbus-tcp://gw" << mb << "gw" << 502 << "modbus-tcp://gw:502";
        QTest::newRow("modbus port") << "modbus-tcp://gw:1502" << mb << "gw" << 1502
                                     << "modbus-tcp://gw:1502";
        // The brackets are taken off the host and put back when it is written. 65535 is the
        // highest port a 16-bit number holds.
        QTest::newRow("ipv6") << "tcp://[fe80::1]:65535" << raw << "fe80::1" << 65535
                              << "tcp://[fe80::1]:65535";
        QTest::newRow("ipv6 modbus") << "modbus-tcp://[::1]" << mb << "::1" << 502
                                     << "modbus-tcp://[::1]:502";
        QTest::newRow("trailing slash") << "tcp://h:7/" << raw << "h" << 7 << "tcp://h:7";
    }
    void parses()
    {
        QFETCH(QString, text);
        // Starts at an error, so that the comparison with None shows the parser sets it on success
        // too.
        AddressError error = AddressError::BadHost;
        const auto address = ParseNetworkAddress(text.toStdString(), error);
        // A failure returns here, so the lines below never dereference an empty result.
        QVERIFY2(address, qPrintable(QString::fromStdString(AddressErrorText(error))));
        QCOMPARE(error, AddressError::None);
        QTEST(int(address->kind), "kind");
        QTEST(QString::fromStdString(address->host), "host");
        QTEST(int(address->port), "port");
        QTEST(QString::fromStdString(address->Text()), "written");
        QVERIFY(IsNetworkText(text.toStdString()));
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AddressError>("error");
        QTest::newRow("port 0") << "tcp://h:0" << AddressError::BadPort;
        QTest::newRow("port 70000") << "tcp://h:70000" << AddressError::BadPort;
        QTest::newRow("leading zero") << "tcp://h:0502" << AddressError::BadPort;
        // A plain number conversion might take the sign or the leading zero above; the port has to
        // be bare digits without either.
        QTest::newRow("sign") << "tcp://h:+5" << AddressError::BadPort;
        QTest::newRow("no port raw") << "tcp://h" << AddressError::NoPort;
        QTest::newRow("no port rfc") << "rfc2217://h" << AddressError::NoPort;
        QTest::newRow("empty port") << "tcp://h:" << AddressError::NoPort;
        // A colon with nothing after it is an error even for Modbus: the default port stands in
        // just when the colon is missing too.
        QTest::newRow("empty v6 port") << "modbus-tcp://[::1]:" << AddressError::NoPort;
        QTest::newRow("space") << "tcp://h :4001" << AddressError::Spaces;
        // Spaces are reported ahead of what else is wrong: this text does not begin with a known
        // scheme either, and the tab below would also spoil the port.
        QTest::newRow("leading space") << " tcp://h:4001" << AddressError::Spaces;
        QTest::newRow("tab") << "tcp://h:40\t01" << AddressError::Spaces;
        QTest::newRow("no host") << "tcp://:4001" << AddressError::NoHost;
        // Without brackets it can't be told which colon begins the port, so the host is refused
        // instead of being split at the last one.
        QTest::newRow("unbracketed v6") << "tcp://::1:4001" << AddressError::BadHost;
        QTest::newRow("unclosed bracket") << "tcp://[::1:4001" << AddressError::BadHost;
        QTest::newRow("path") << "tcp://h:4001/x" << AddressError::BadPort;
        QTest::newRow("user") << "tcp://u@h:4001" << AddressError::BadHost;
        QTest::newRow("udp") << "udp://h:4001" << AddressError::UnknownScheme;
        QTest::newRow("no scheme") << "h:4001" << AddressError::UnknownScheme;
    }
    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(AddressError, error);
        // Starts at None, so that a refusal which leaves the error unset fails the comparison.
        AddressError got = AddressError::None;
        QVERIFY(!ParseNetworkAddress(text.toStdString(), got));
        QCOMPARE(got, error);
        // Each error in the table must also have a text to show to the user.
        QVERIFY(!AddressErrorText(got).empty());
    }
};

QTEST_GUILESS_MAIN(TestNetworkAddress)
#include "tst_networkaddress.moc"
