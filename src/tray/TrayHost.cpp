/*
 * Finds out which desktop's panel hosts the status items and answers questions about how that
 * panel behaves. lookUpOwner asks the bus for the process behind a name and processFacts reads
 * what /proc tells of it; the result can then be handed to decide, recoloursSymbols or
 * rebuildsClosedMenuOnOpening, which look up the matching row through profileFor. An unknown owner
 * travels along as an empty optional and ends in the cautious answer. Nothing is kept between
 * calls.
 */
#include "tray/TrayHost.h"

#include "platform/DesktopProfiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QObject>

namespace {

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // A name without a slash is returned whole; "/usr/bin/mate-panel" gives "mate-panel".
    return slash < 0 ? path : path.mid(slash + 1);
}

bool isOneOf(const QString& name, const QStringList& hosts) {
    if (name.isEmpty())
        return false;
    // Only a name of exactly 15 characters may match as a prefix: "mate-settings-d" matches
    // "mate-settings-daemon", but "mate" does not match "mate-panel".
    for (const QString& host : hosts) {
        // The kernel cuts comm to 15 bytes.
        if (name == host || (name.size() == 15 && host.startsWith(name)))
            return true;
    }
    return false;
}

// The executable names the program best; a program started through an interpreter or a wrapper
// is named by its first argument or by the name it gave itself.
bool ownerIsOneOf(const TrayHost::Process& owner, const QStringList& hosts) {
    const QString candidates[] = {
        baseName(owner.exe),
        owner.arguments.isEmpty() ? QString() : baseName(owner.arguments.first()), owner.comm};
    // One match is enough, so an executable link that could not be read still leaves the other two
    // names to try.
    for (const QString& name : candidates) {
        if (isOneOf(name, hosts))
            return true;
    }
    return false;
}

QByteArray readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

} // namespace

const DesktopProfile* TrayHost::profileFor(const std::optional<Process>& owner) {
    if (!owner)
        return nullptr;
    // The first matching row wins. Rows without a tray part are skipped, which is why the callers
    // use profile->tray without checking it.
    for (const DesktopProfile& profile : DesktopProfiles::all()) {
        if (profile.tray && ownerIsOneOf(*owner, profile.tray->watcherOwners))
            return &profile;
    }
    return nullptr;
}

TrayHost::TimeShown TrayHost::decide(const std::optional<Process>& owner,
                                     const QJsonValue& override, std::optional<bool> buttonImages) {
    // Anything but a string becomes an empty text here and so falls through to the guess.
    const QString forced = override.toString();
    if (forced == QLatin1String("label"))
        return TimeShown::label;
    if (forced == QLatin1String("icon"))
        return TimeShown::icon;
    const DesktopProfile* profile = profileFor(owner);
    if (!profile || !profile->tray->drawsLabels)
        return TimeShown::icon;
    // Beside a label, MATE's panel would show no symbol at all.
    if (buttonImages == false && profile->tray->labelNeedsButtonImages)
        return TimeShown::icon;
    // Also reached when buttonImages is empty, because an empty optional does not equal false.
    return TimeShown::label;
}

bool TrayHost::rebuildsClosedMenuOnOpening(const std::optional<Process>& owner) {
    const DesktopProfile* profile = profileFor(owner);
    return profile && profile->tray->rebuildsClosedMenuOnOpening;
}

bool TrayHost::recoloursSymbols(const std::optional<Process>& owner, const QJsonValue& override) {
    if (override.isBool())
        return override.toBool();
    const DesktopProfile* profile = profileFor(owner);
    return profile && profile->tray->recoloursSymbols;
}

std::optional<TrayHost::Process> TrayHost::processFacts(qint64 pid, const QString& procRoot) {
    if (pid <= 0)
        return std::nullopt;
    const QString dir = procRoot + u'/' + QString::number(pid);
    QFile commFile(dir + QStringLiteral("/comm"));
    // comm decides whether the process counts as readable; the other facts may stay empty.
    if (!commFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    Process process;
    process.comm = QString::fromUtf8(commFile.read(64)).trimmed();
    // Unreadable for another user's process; the other facts still tell.
    process.exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    const QByteArray cmdline = readSmall(dir + QStringLiteral("/cmdline"));
    // The arguments are separated and ended by NUL, so "a\0b\0" splits into "a", "b" and an empty
    // piece, which is dropped.
    for (const QByteArray& argument : cmdline.split('\0')) {
        if (!argument.isEmpty())
            process.arguments.append(QString::fromUtf8(argument));
    }
    return process;
}

void TrayHost::lookUpOwner(const QDBusConnection& bus, const QString& busName, QObject* context,
                           std::function<void(std::optional<Process>)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << busName;
    // As the watcher's parent, context takes a pending call with it when destroyed.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         // The watcher is emitting the signal at this moment, so it is deleted
                         // later; it can still be read below.
                         watcher->deleteLater();
                         const QDBusPendingReply<uint> reply = *watcher;
                         if (reply.isError()) {
                             done(std::nullopt);
                             return;
                         }
                         done(processFacts(reply.value()));
                     });
}
