#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <functional>
#include <optional>

class QObject;

namespace dnd {

// A server that does not answer within this time is taken as absent, so that release() and
// restoreLeftover() always finish (quitting waits for them).
constexpr int callTimeoutMs = 5000;

// A do-not-disturb setting of the desktop. unset: the person never chose, and putting it back
// resets the key to the desktop's default rather than writing the default's value.
struct Setting {
    bool on = false;
    bool unset = false;
};

// What turns one notification server's do-not-disturb on and off; one subclass per way of doing
// it. Every answer arrives through a callback that may run before the call returns.
class Switch {
public:
    using Read = std::function<void(std::optional<Setting>)>;
    using Written = std::function<void(bool ok)>;

    // Answers are taken in context's thread, and none after context is destroyed.
    Switch(QDBusConnection bus, QObject* context);
    virtual ~Switch();
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

    // Nothing when the desktop could not be asked.
    virtual void read(Read done) = 0;
    virtual void write(const Setting& setting, Written done) = 0;
    // The setting outlives the server (a settings store rather than the server's memory): a
    // setting that could not be put back now is kept for a later try.
    virtual bool lasting() const = 0;
    // What engage() changed must be stored against a crash (not an inhibition, which the
    // server ends itself when our connection does).
    virtual bool stored() const { return true; }

    // The person's setting before engage() changed it.
    Setting previous;

protected:
    // message sent without blocking; done gets the reply, or the error after callTimeoutMs.
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done);

    QDBusConnection m_bus;
    QObject* m_context;
};

// A call to the notification server itself, by its well-known name.
QDBusMessage notificationsCall(const char* path, const char* interface, const char* method);
bool isError(const QDBusMessage& reply);
// The first argument of a reply, unwrapped from its variant when it is one.
QVariant firstArgument(const QDBusMessage& reply);

} // namespace dnd
