#pragma once
// The splash: a picture and the rights strip. Counts 100 ms ticks from its
// first activation; shows the main window at the 15th and closes at the 20th.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;
class QTimer;

class frmSplash : public QWidget {
    Q_OBJECT
  public:
    // `showMainWindow` runs at the 15th tick.
    explicit frmSplash(std::function<void()> showMainWindow, QWidget *parent = nullptr);

    QTimer *Timer1;
    QGroupBox *Frame1;
    QLabel *Label1;
    QLabel *labURL;
    // Ticks since the splash started counting; back to 0 at the 20th.
    int32_t SplashTicks = 0;

  protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void Timer1_Timer();
    void SetLinkColour(const QColor &colour);

    bool inTick_ = false;
    QImage picture_;
    std::function<void()> showMainWindow_;
};
