/*
 * Edits one network port entry: the constructor fills the controls from the given fields, Fields()
 * reads them back, and Save() offers the result to the owner's callback, accepting the dialog only
 * if that returns true. The kind travels as a combo box index in both directions, so the captions
 * must keep the enum's order. Host and TCP port are handed over exactly as typed.
 */
#include "frmNetworkPort.h"

#include "Layout.h"
#include "cComm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr double kDialogPt = 10.5;

// The kinds as a technician knows them, in NetworkKind's order.
const char *const kKindCaptions[] = {
    "TCP 透传 (串口服务器)",
    "RFC 2217 (串口服务器, 由本软件设置串口参数)",
    "Modbus TCP (网关)",
};

} // namespace

frmNetworkPort::frmNetworkPort(const QString &title, const NetworkPortFields &fields, SaveFn save,
                               QWidget *parent)
    : QDialog(parent), save_(std::move(save))
{
    setObjectName(QStringLiteral("frmNetworkPort"));
    setWindowTitle(title);
    setFont(SongTi(kDialogPt));

    spnNumber = new QSpinBox(this);
    spnNumber->setObjectName(QStringLiteral("spnNumber"));
    spnNumber->setPrefix(QStringLiteral("COM"));
    // The spin box clamps to this range, so a stored number of 0 would show as COM1, and Fields()
    // would then return 1.
    spnNumber->setRange(1, cComm::kLastListedPort);
    spnNumber->setValue(fields.number);
    cboKind = new QComboBox(this);
    cboKind->setObjectName(QStringLiteral("cboKind"));
    for (const char *caption : kKindCaptions)
        cboKind->addItem(QString::fromUtf8(caption));
    cboKind->setCurrentIndex(static_cast<int>(fields.kind));
    txtHost = new QLineEdit(QString::fromStdString(fields.host), this);
    txtHost->setObjectName(QStringLiteral("txtHost"));
    txtHost->setPlaceholderText(QStringLiteral("如 192.168.1.9 或 gw.plant"));
    txtPort = new QLineEdit(QString::fromStdString(fields.tcpPort), this);
    txtPort->setObjectName(QStringLiteral("txtPort"));
    cmdOK = NamedButton(this, "cmdOK", "确定");
    cmdOK->setDefault(true);
    cmdCancel = NamedButton(this, "cmdCancel", "取消");

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("端口编号"), spnNumber);
    form->addRow(QStringLiteral("连接方式"), cboKind);
    form->addRow(QStringLiteral("主机"), txtHost);
    form->addRow(QStringLiteral("TCP 端口"), txtPort);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);

    connect(cboKind, &QComboBox::currentIndexChanged, this, &frmNetworkPort::KindChanged);
    connect(cmdOK, &QPushButton::clicked, this, &frmNetworkPort::Save);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The index was set before the signal was connected, so the first placeholder has to be set by
    // hand.
    KindChanged();
}

NetworkPortFields frmNetworkPort::Fields() const
{
    NetworkPortFields fields;
    fields.number = spnNumber->value();
    fields.kind = static_cast<NetworkKind>(cboKind->currentIndex());
    fields.host = txtHost->text().toStdString();
    // An empty box gives an empty string: the placeholder is a hint and is not part of text().
    fields.tcpPort = txtPort->text().toStdString();
    return fields;
}

void frmNetworkPort::KindChanged()
{
    const bool gateway = static_cast<NetworkKind>(cboKind->currentIndex()) == NetworkKind::ModbusTcp;
    txtPort->setPlaceholderText(gateway ? QStringLiteral("空着为 %1").arg(kModbusTcpPort)
                                        : QStringLiteral("串口服务器上设置的端口, 如 4001"));
}

void frmNetworkPort::Save()
{
    // The callback must be set, since calling an empty std::function throws. On false the typed
    // values stay in place for correction.
    if (save_(Fields()))
        accept();
}
