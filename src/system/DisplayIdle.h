#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The display's own ways of telling idle time, the X server's and the Wayland compositor's.
// Their client libraries (libxcb-screensaver; libwayland-client with libffi) would load with the
// program, before its item can reach the panel, though at most one of them is used and only once
// the item is offered: they live in a module of their own beside the tray program, loaded when
// the first display source is opened. Only what is inline crosses into the module.

// What a display source reports, as IdleSource's signals of the same names.
class DisplayIdleEvents {
public:
    virtual void opened() = 0;
    virtual void unusable(const QString& reason) = 0;
    virtual void idleTime(std::chrono::milliseconds idle) = 0;
    virtual void queryFailed(const QString& reason) = 0;
    virtual void idleReached() = 0;
    virtual void inputResumed() = 0;

protected:
    ~DisplayIdleEvents() = default;
};

// One display source, as IdleSource's functions of the same names.
class DisplayIdle {
public:
    virtual ~DisplayIdle() = default;
    virtual QString name() const = 0;
    virtual int features() const = 0;
    virtual void open() = 0;
    virtual void queryIdleTime() {}
    virtual void startWatch(std::chrono::milliseconds /*threshold*/) {}
    virtual void watchForInput() {}
    virtual void stopWatch() {}

    // The module's file name.
    static constexpr char moduleName[] = "pomari-idle.so";
};

// The module's entry points: a source the caller owns, reporting to events, which must outlive
// it. display empty: $DISPLAY, or $WAYLAND_DISPLAY.
extern "C" DisplayIdle* pomariCreateX11Idle(const QByteArray& display, DisplayIdleEvents* events);
extern "C" DisplayIdle* pomariCreateWaylandIdle(const QByteArray& display,
                                                DisplayIdleEvents* events);
