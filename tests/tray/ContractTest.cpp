// The item and its menu against the published descriptions of their interfaces: a member a panel
// may use that is missing or typed otherwise fails here rather than on a user's desktop.
#include "TrayWorld.h"

#include <QFile>
#include <QMap>
#include <QXmlStreamReader>

#include <algorithm>

namespace {
// Each member of one interface of an introspection document, by kind and name, with its types:
// "method Event" -> "in i, in s, in v, in u".
QMap<QString, QString> membersOf(const QString& xml, const QString& interface) {
    QMap<QString, QString> members;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString member;
    QStringList args;
    // The walk keeps no stack. Arguments collect in args between the start and the end tag of
    // their method or signal, so a member is stored at its end tag, once its types are known.
    while (!reader.atEnd()) {
        reader.readNext();
        const QString element = reader.name().toString();
        const QXmlStreamAttributes attributes = reader.attributes();
        const auto attribute = [&attributes](const char* name) {
            return attributes.value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement()) {
            if (element == QLatin1String("interface"))
                inside = attribute("name") == interface;
            if (!inside)
                continue;
            if (element == QLatin1String("method") || element == QLatin1String("signal")) {
                member = element + u' ' + attribute("name");
                args.clear();
            } else if (element == QLatin1String("arg")) {
                const QString direction = attribute("direction");
                // A signal's arguments all travel one way, so they are kept as bare types: "i",
                // not "out i". A method argument without a direction counts as "in", so a document
                // that omits it matches one that spells it out.
                const bool isSignal = member.startsWith(QLatin1String("signal"));
                args << (isSignal
                             ? QString()
                             : (direction.isEmpty() ? QStringLiteral("in") : direction) + u' ') +
                            attribute("type");
            } else if (element == QLatin1String("property")) {
                // A property has no arguments to wait for and is stored at its start tag, for
                // example "property Menu" -> "o read".
                members.insert(QStringLiteral("property ") + attribute("name"),
                               attribute("type") + u' ' + attribute("access"));
            }
        } else if (reader.isEndElement() && inside &&
                   (element == QLatin1String("method") || element == QLatin1String("signal"))) {
            // Only the order among arguments in, and among those out, reaches the wire.
            std::stable_partition(args.begin(), args.end(), [](const QString& arg) {
                // The partition is stable: "out u, in i, in s" becomes "in i, in s, out u", with i
                // still before s. Signal arguments lack the prefix and keep their order.
                return !arg.startsWith(QLatin1String("out "));
            });
            members.insert(member, args.join(QStringLiteral(", ")));
        }
    }
    return members;
}

QString described(const QString& interface) {
    QFile file(QStringLiteral(POMARI_SOURCE_DIR "/tests/tray/interfaces/") + interface +
               QStringLiteral(".xml"));
    // An ASSERT cannot be used in a function that returns a value. A file that does not open gives
    // an empty string here, and the caller's check for an empty map ends the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}
} // namespace

using Contract = TrayWorld;

// The comparison runs one way: members the item offers beyond the published ones are not looked
// at.
TEST_F(Contract, EveryPublishedMemberIsThereWithItsTypes) {
    FakeStatusHost& host = launchOnPanel();
    const struct {
        QString path;
        QString interface;
    } objects[] = {
        {QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem")},
        {QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu")},
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.interface.toStdString());
        const QMap<QString, QString> published =
            membersOf(described(object.interface), object.interface);
        // Without this check an unread or misnamed description would leave the loop below with
        // nothing to compare, and the test would pass.
        ASSERT_FALSE(published.isEmpty());
        const QDBusMessage reply =
            host.call(object.path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                      QStringLiteral("Introspect"), {});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        const QMap<QString, QString> ours =
            membersOf(reply.arguments().value(0).toString(), object.interface);
        for (auto it = published.cbegin(); it != published.cend(); ++it) {
            // A missing member ends the test at once, while a wrong type is noted and the next
            // member is still compared.
            ASSERT_TRUE(ours.contains(it.key())) << "missing " << it.key().toStdString();
            EXPECT_EQ(ours.value(it.key()).toStdString(), it.value().toStdString())
                << it.key().toStdString();
        }
    }
}
