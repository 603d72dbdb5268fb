#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace dnd {
class Switch;
struct Server;
} // namespace dnd

// The desktop's own do-not-disturb, held for a focus period: engage() turns it on, release()
// puts back what the person had, and restoreLeftover() does so at the next launch when Pomari
// ended without release(). The desktop is told by what the notification server says it is
// (GetServerInformation), looked up in the table of desktops (resources/desktops.json), whose
// "doNotDisturb" entry says how that server's is switched: a GSettings key (GNOME Shell, MATE),
// an xfconf property (Xfce), an inhibition that ends with our bus connection, so also with a
// crash (KDE Plasma), dunst's "paused" property, or a mako mode, which the person's mako
// configuration must define (e.g. "[mode=do-not-disturb]" with "invisible=1"). Each way is a
// dnd::Switch of its own (system/dnd/).
//
// Only what Pomari changed is put back: a do-not-disturb that was already on stays on, and one
// the person switched off during the period stays off (their choice wins; Pomari does not watch
// for it and never turns it on again). Before anything changes, the backend and the person's
// setting are written to the defaults store, and removed once put back.
//
// All work is asynchronous and done one request after the other, in the order asked.
class DoNotDisturb final : public QObject {
    Q_OBJECT
public:
    // other: a server of the table that none of the others names.
    enum class Backend { none, gnomeShell, xfce, mate, plasma, dunst, mako, other };

    // The defaults key holding what to put back after a crash: {"backend": the server's
    // program, "previous": the person's setting, null where they never made one}.
    static constexpr auto storeKey = "doNotDisturbRestore";

    explicit DoNotDisturb(QObject* parent = nullptr);
    ~DoNotDisturb() override;

    // Whether the running notification server has a do-not-disturb Pomari can turn on. False
    // until the server answered, and when there is none; availableChanged() tells of changes,
    // also when another server takes over.
    bool available() const { return m_server != nullptr; }
    Backend backend() const;
    // The desktop's name ("GNOME Shell", "Xfce", "MATE", "KDE Plasma", "dunst", "mako");
    // empty when none.
    QString backendName() const;
    // The server's name as it gives it, to say which one cannot be used; empty when no server
    // answered.
    QString serverName() const { return m_serverName; }
    // From an engage() that took effect (also when do-not-disturb was already on) until the
    // next release().
    bool engaged() const { return m_engaged; }

    // Turns do-not-disturb on unless it is on already; nothing without a backend. reason is
    // what the desktop may show about it (KDE Plasma lists it).
    void engage(const QString& reason = {});
    // Puts back what the person had. then runs once the person's setting is in effect again,
    // exactly once and after release() returned, also when nothing was engaged or the server
    // did not answer (each call gives up after 5 s); not if this object is destroyed first.
    // Post the end-of-phase notification from then, never right after release(): until then
    // the server may still drop it (Xfce, MATE, GNOME) or hold it back (dunst, mako). On quit,
    // release() and quit from then.
    void release(std::function<void()> then = {});
    // At launch: puts back what an earlier run left on (it crashed, or was killed), as stored
    // in the defaults. then runs when done, as for release().
    void restoreLeftover(std::function<void()> then = {});

    // The backend for the name and vendor a server gives in GetServerInformation.
    static Backend backendFor(const QString& name, const QString& vendor);

    // Tests: answers in place of the server's GetServerInformation; an empty name restores the
    // bus.
    static void setServerForTesting(const QString& name, const QString& vendor);

Q_SIGNALS:
    void engagedChanged(bool engaged);
    void availableChanged(bool available);

private:
    using Step = std::function<void(std::function<void()> done)>;
    void enqueue(Step step);
    void runNext();

    void detect(std::function<void()> done);
    void takeServer(const QString& name, const QString& vendor);
    void doEngage(const QString& reason, std::function<void()> done);
    void doRelease(std::function<void()> done);
    // Puts back the stored setting of an earlier run, if any.
    void restoreStored(std::function<void()> done);
    void setEngaged(bool engaged);

    QDBusConnection m_bus;
    std::deque<Step> m_steps;
    bool m_running = false;
    // The running server's row of the table; null when it has no do-not-disturb Pomari knows.
    const dnd::Server* m_server = nullptr;
    QString m_serverName;
    bool m_engaged = false;
    // What engage() turned on, and what the person had before; empty when do-not-disturb was
    // already on and nothing is to be put back.
    std::shared_ptr<dnd::Switch> m_active;
};
