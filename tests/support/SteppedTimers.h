#pragma once
// QTimers on a stepped clock: the timers watched never fire on the real clock
// (their ticks are swallowed); the test moves the clock and they fire when
// their time comes, in the order of their due times (at a tie, the one started
// first). Every start is seen, also a restart of a running timer: QTimer's
// active property notifies each one.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SteppedTimers : public QObject {
  public:
    using Ms = std::chrono::milliseconds;

    // Milliseconds since the start; a tick source of the port object reads it.
    Ms now{0};
    uint32_t Tick() const { return static_cast<uint32_t>(now.count()); }

    // From now on the timer runs on this clock.
    void Watch(QTimer *timer)
    {
        auto entry = std::make_unique<Entry>();
        Entry *e = entry.get();
        e->timer = timer;
        e->notifier = timer->bindableActive().addNotifier([this, e] { Started(*e); });
        Started(*e);
        timer->installEventFilter(this);
        entries_.push_back(std::move(entry));
    }

    // When the watched timer fires next, if it runs.
    std::optional<Ms> Due(QTimer *timer) const
    {
        for (const auto &e : entries_)
            if (e->timer == timer && timer->isActive())
                return e->due;
        return std::nullopt;
    }

    // Fires the timer now, as its tick would: a single-shot timer stops first.
    void Fire(QTimer *timer)
    {
        for (const auto &e : entries_)
            if (e->timer == timer)
                return Fire(*e);
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }

    // Moves the clock on, firing every timer that comes due on the way, until
    // `done` holds (looked at before each step) or `limit` has passed. Events
    // posted meanwhile (a deferred delete, a queued call) are delivered after
    // each step. True when `done` holds.
    bool RunUntil(const std::function<bool()> &done, Ms limit)
    {
        const Ms end = now + limit;
        for (;;) {
            QCoreApplication::sendPostedEvents();
            if (done())
                return true;
            Entry *next = Next();
            if (!next || next->due > end) {
                now = std::max(now, end);
                return done();
            }
            now = std::max(now, next->due);
            Fire(*next);
        }
    }
    // Lets `span` pass.
    void RunFor(Ms span)
    {
        RunUntil([] { return false; }, span);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The real clock's ticks of a watched timer.
        if (event->type() == QEvent::Timer)
            for (const auto &e : entries_)
                if (e->timer == watched)
                    return true;
        return false;
    }

  private:
    struct Entry {
        QPointer<QTimer> timer;
        QPropertyNotifier notifier;
        Ms due{0};
        uint64_t started = 0; // the start's place in the order of all starts
    };

    void Started(Entry &e)
    {
        if (e.timer && e.timer->isActive()) {
            e.due = now + Ms(e.timer->interval());
            e.started = ++starts_;
        }
    }

    Entry *Next() const
    {
        Entry *next = nullptr;
        for (const auto &e : entries_) {
            if (!e->timer || !e->timer->isActive())
                continue;
            if (!next || e->due < next->due || (e->due == next->due && e->started < next->started))
                next = e.get();
        }
        return next;
    }

    void Fire(Entry &e)
    {
        QTimer *timer = e.timer;
        if (!timer)
            return;
        if (timer->isSingleShot())
            timer->stop();
        const uint64_t before = e.started;
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        // A repeating timer not restarted by its handlers comes again one interval on.
        if (e.timer && e.timer->isActive() && e.started == before) {
            e.due += Ms(std::max(e.timer->interval(), 1));
            e.started = ++starts_;
        }
    }

    std::vector<std::unique_ptr<Entry>> entries_;
    uint64_t starts_ = 0;
};
