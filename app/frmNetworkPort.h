#pragma once
// The network port dialog, opened from the port list's context menu: the COM
// number, kind, host and TCP port of one network entry of the settings' Ports
// section. The checks and the saving are its owner's (NetworkPorts.h).

#include "NetworkPorts.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class frmNetworkPort : public QDialog {
    Q_OBJECT
  public:
    // Checks and saves the fields; false, having said why, keeps the dialog open.
    using SaveFn = std::function<bool(const NetworkPortFields &fields)>;

    frmNetworkPort(const QString &title, const NetworkPortFields &fields, SaveFn save,
                   QWidget *parent = nullptr);

    NetworkPortFields Fields() const;

    QSpinBox *spnNumber;
    QComboBox *cboKind; // in NetworkKind's order
    QLineEdit *txtHost;
    QLineEdit *txtPort;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;

  private:
    void KindChanged();
    void Save();

    SaveFn save_;
};
