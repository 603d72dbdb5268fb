#pragma once

#include <QByteArrayList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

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

    // Messages handled per turn of the run loop: a client that keeps calls coming must leave the
    // timers and Qt's connection their turn.
    static constexpr int messagesPerTurn = 16;
    // While this many messages wait to be written, no call is read: a peer that never reads its
    // replies, which the bus then holds up, costs at most that many answers here, each small
    // (the menu is). Calls that still come in past the second mark are dropped unanswered.
    static constexpr std::uint64_t holdCallsAtQueued = 64;
    static constexpr std::uint64_t dropCallsAtQueued = 256;

private:
    explicit ItemBus(sd_bus* bus);
    void watch();
    std::uint64_t queued() const;
    friend struct ItemBusScreen;

    sd_bus* m_bus;
    sd_bus_slot* m_screen = nullptr;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    std::unique_ptr<QTimer> m_timeout;
    std::unique_ptr<QTimer> m_more;
    bool m_processing = false;
    bool m_moreWaiting = false;
    // The queue reached the holding mark: once it drains, freed memory goes back.
    bool m_backedUp = false;
};
