#pragma once

#include <QByteArrayList>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
struct sd_bus;
struct sd_bus_message;

// The status item's own connection to the session bus, through sd-bus on the program's run
// loop. The item and its menu live here rather than on Qt's connection: Qt hands every message
// to its D-Bus thread, and libdbus, on which Qt is built, spends about 30,000 instructions
// building the one label signal a label panel hears each second; sd-bus sends it from this
// thread for about 6,000. Everything else of the program stays on Qt's connection.
class ItemBus final : public QObject {
    Q_OBJECT
public:
    // The session bus; null when it cannot be reached.
    static std::unique_ptr<ItemBus> openSession();
    ~ItemBus() override;

    sd_bus* bus() const { return m_bus; }

    // Queues a signal of string arguments, UTF-8 each (a text ends at a NUL inside it); false
    // when the connection is gone.
    bool emitSignal(const char* path, const char* interface, const char* name,
                    const QByteArrayList& utf8Arguments = {});
    // Queues a message built on bus(); false when the connection is gone.
    bool send(sd_bus_message* message);

    // A method call whose answer (a reply or an error) comes to done on this thread, unless the
    // connection goes first. The message is built on bus().
    using Answer = std::function<void(sd_bus_message* reply)>;
    bool call(sd_bus_message* message, Answer done);

    // Handles what has arrived and writes what is queued, as the socket allows. Called by the run
    // loop; after a handler's work the connection watches the socket it needs.
    void process();

private:
    explicit ItemBus(sd_bus* bus);
    void watch();

    sd_bus* m_bus;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    std::unique_ptr<QTimer> m_timeout;
    bool m_processing = false;
};
