#pragma once
// A fake sysfs and /dev tree in a temporary folder, for the port numbering, the
// adapter identity and the window's port list. A device file is a plain file,
// or a link to a real pseudo-terminal so that the port really opens.

#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class FakeDeviceTree {
  public:
    struct Adapter {
        QString product;
        QString manufacturer;
        QString serial;
    };

    FakeDeviceTree() { valid_ = dir_.isValid() && QDir().mkpath(Sys()) && QDir().mkpath(Dev()); }

    bool ok() const { return valid_; }
    QString Path(const QString &relative) const { return dir_.filePath(relative); }
    QString Dev() const { return Path(QStringLiteral("dev")); }
    QString Sys() const { return Path(QStringLiteral("sys/class/tty")); }
    DeviceRoots Roots() const
    {
        DeviceRoots roots;
        roots.sysClassTty = Sys().toStdString();
        roots.dev = Dev().toStdString();
        roots.proc = Path(QStringLiteral("proc")).toStdString();
        return roots;
    }
    QString DevicePath(const QString &name) const { return Dev() + QLatin1Char('/') + name; }

    // A tty: `uartType` writes the 8250 type file ("4", or "0" for an empty slot);
    // `withDevice` gives it a device link; `target` makes /dev/<name> a link to it,
    // an empty target a plain file, and no device file at all with `withDevFile` false.
    bool AddTty(const QString &name, const char *uartType = nullptr, bool withDevice = true,
                const QString &target = QString(), bool withDevFile = true)
    {
        const QString sys = Sys() + QLatin1Char('/') + name;
        if (!QDir().mkpath(sys))
            return false;
        if (uartType && !Write(sys + QStringLiteral("/type"), uartType))
            return false;
        if (withDevice && !QFile::link(dir_.path(), sys + QStringLiteral("/device")))
            return false;
        return !withDevFile || DevFile(name, target);
    }

    // A USB adapter: /sys/devices/.../<usbDevice>/<usbDevice>:1.0/<name> with the
    // adapter's attributes on the USB device, as the kernel lays it out.
    bool AddUsbTty(const QString &name, const Adapter &adapter, const QString &target = QString())
    {
        const QString usb = Path(QStringLiteral("sys/devices/pci0000:00/usb1/1-%1").arg(++usbPorts_));
        const QString port = usb + QStringLiteral("/1-%1:1.0/%2").arg(usbPorts_).arg(name);
        const QString sys = Sys() + QLatin1Char('/') + name;
        return QDir().mkpath(port) && QDir().mkpath(sys) &&
               (adapter.product.isEmpty() ||
                Write(usb + QStringLiteral("/product"), adapter.product + '\n')) &&
               (adapter.manufacturer.isEmpty() ||
                Write(usb + QStringLiteral("/manufacturer"), adapter.manufacturer + '\n')) &&
               (adapter.serial.isEmpty() || Write(usb + QStringLiteral("/serial"), adapter.serial + '\n')) &&
               QFile::link(port, sys + QStringLiteral("/device")) && DevFile(name, target);
    }

    // Unplugged: the tty and its device file go.
    bool Remove(const QString &name)
    {
        QDir sys(Sys() + QLatin1Char('/') + name);
        return sys.removeRecursively() && QFile::remove(DevicePath(name));
    }

    // The device file anew (a link to another pseudo-terminal, say).
    bool DevFile(const QString &name, const QString &target)
    {
        const QString path = DevicePath(name);
        QFile::remove(path);
        return target.isEmpty() ? Write(path, QString()) : QFile::link(target, path);
    }

    static bool Write(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
    }

  private:
    QTemporaryDir dir_;
    bool valid_ = false;
    int usbPorts_ = 0;
};
