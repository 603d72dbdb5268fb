/*
 * Puts the running app on the session bus: its state as properties, its settings as writable
 * properties and its actions as methods. Calls to the public path reach ControlFront, which
 * answers the Properties interface itself and passes calls of other interfaces, introspection
 * aside, to the service object at a second path on the same connection. Setting writes, from
 * Properties.Set or from CallBefore, meet in writeSetting(), which checks them before a setter
 * runs. In the other direction, FocusApp's stateChanged leads to publishChanges(), which compares
 * a fresh snapshot with m_published and signals the difference. The constructor registers the bus
 * types and takes the first snapshot, and exportObject() must succeed before signals go out.
 */
#include "control/ControlService.h"

#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "control/CommandLine.h"
#include "control/TimerStatus.h"
#include "lang/Translate.h"
#include "platform/Activation.h"
#include "platform/Clock.h"
#include "stats/FocusStats.h"
#include "tray/DBusMenuExporter.h"
#include "tray/StatusItem.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QTimer>

// Writes the three fields as one D-Bus structure, so a list of days travels as an array of
// structures. The order date, minutes, periods is part of the interface that clients see;
// operator>> has to read in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const HistoryDay& day) {
    argument.beginStructure();
    argument << day.date << day.minutes << day.periods;
    argument.endStructure();
    return argument;
}

// The mirror of operator<<: registering the type with QtDBus takes both directions, even though
// the service itself just sends days.
const QDBusArgument& operator>>(const QDBusArgument& argument, HistoryDay& day) {
    argument.beginStructure();
    argument >> day.date >> day.minutes >> day.periods;
    argument.endStructure();
    return argument;
}

// With todayLater the first snapshot leaves out today's two figures, and takeTodayIntoSnapshot()
// adds them afterwards. The default m_quit goes through the event loop, because quitting inside
// the D-Bus call would come before its answer.
ControlService::ControlService(FocusApp& app, QDBusConnection connection, bool todayLater)
    : m_app(app), m_connection(std::move(connection)), m_quit([] {
          // After the reply has gone out.
          QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
      }) {
    // Before the object is exported: a slot whose types the bus does not know is left out.
    qDBusRegisterMetaType<HistoryDay>();
    qDBusRegisterMetaType<QList<HistoryDay>>();
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    // The baseline for publishChanges(): the first signal then carries what changed since
    // construction, not the whole state.
    m_published = stateProperties(!todayLater);
    connect(&m_app, &FocusApp::stateChanged, this, &ControlService::publishChanges);
}

// The object at the public path. Properties are served here from the service's own reads and
// setters, writes only with the property's very type; every call of the interface goes to the
// service object, whose QtDBus dispatch (argument types, QDBusContext, error replies) stays as
// it is: a call to the connection's own name is delivered locally, in this thread.
class ControlFront final : public QDBusVirtualObject {
public:
    explicit ControlFront(ControlService& service) : m_service(service) {}

    // The class is a virtual object, so QtDBus asks it for its description and hands it the raw
    // messages instead of matching slots by itself.
    QString introspect(const QString&) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // writeSetting() looks names up in the private settings() table.
    friend class ControlService;
    // One writable property: the exact type a write must have, and the setter to call. The table's
    // lambdas capture nothing, so a plain function pointer can hold them.
    struct Setting {
        QMetaType type;
        void (*set)(ControlService&, QVariant);
    };
    // A property is writable exactly when its name is a key here; introspect() and writeSetting()
    // both rely on this one table, so the description and the behaviour agree.
    static const QHash<QString, Setting>& settings();
    QDBusMessage properties(const QDBusMessage& message) const;

    // The service creates this object and holds it in m_front, so the reference stays good for the
    // life of the front.
    ControlService& m_service;
    // The description once it has been built; empty means not yet, or that the last attempt
    // failed. Mutable because introspect() is const.
    mutable QString m_introspection;
};

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// The name comes from the caller, so it goes into the message in its quoted, escaped form.
QDBusMessage unknownProperty(const QDBusMessage& message, const QString& name) {
    return message.createErrorReply(
        QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
        QStringLiteral("No property %1 on %2")
            .arg(CommandLine::quoted(name), ControlService::interfaceName));
}
} // namespace

// A new writable setting needs an entry here and a property of the same name on ControlService, as
// writeSetting() looks for the property first. The conversions toInt(), toBool() and toString()
// lose nothing, because writeSetting() has already compared the value's type with the entry's.
const QHash<QString, ControlFront::Setting>& ControlFront::settings() {
    static const QHash<QString, Setting> table = {
        {QStringLiteral("PauseWhenIdleMinutes"),
         {QMetaType::fromType<int>(),
          [](ControlService& s, QVariant v) { s.setPauseWhenIdleMinutes(v.toInt()); }}},
        {QStringLiteral("LongBreakInterval"),
         {QMetaType::fromType<int>(),
          [](ControlService& s, QVariant v) { s.setLongBreakInterval(v.toInt()); }}},
        {QStringLiteral("DoNotDisturb"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setDoNotDisturb(v.toBool()); }}},
        {QStringLiteral("SecondsInPanel"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setSecondsInPanel(v.toBool()); }}},
        {QStringLiteral("BreakScreen"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setBreakScreen(v.toBool()); }}},
        {QStringLiteral("BreakScreenStrict"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setBreakScreenStrict(v.toBool()); }}},
        {QStringLiteral("AutoBreak"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setAutoBreak(v.toBool()); }}},
        {QStringLiteral("AutoFocus"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setAutoFocus(v.toBool()); }}},
        {QStringLiteral("Sound"),
         {QMetaType::fromType<bool>(),
          [](ControlService& s, QVariant v) { s.setSound(v.toBool()); }}},
        {QStringLiteral("EndSound"),
         {QMetaType::fromType<QString>(),
          [](ControlService& s, QVariant v) { s.setEndSound(v.toString()); }}},
        {QStringLiteral("SoundVolume"),
         {QMetaType::fromType<int>(),
          [](ControlService& s, QVariant v) { s.setSoundVolume(v.toInt()); }}},
        {QStringLiteral("Ticking"),
         {QMetaType::fromType<QString>(),
          [](ControlService& s, QVariant v) { s.setTicking(v.toString()); }}},
        {QStringLiteral("TickVolume"),
         {QMetaType::fromType<int>(),
          [](ControlService& s, QVariant v) { s.setTickVolume(v.toInt()); }}},
    };
    return table;
}

// Asks the service object for its XML by a local call, cuts out the one public interface and
// rewrites the access of the properties in settings(). The path is ignored, since the front
// describes a single object.
QString ControlFront::introspect(const QString&) const {
    if (!m_introspection.isEmpty())
        return m_introspection;
    // The service object's own description, its settings marked writable as they are here.
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service.m_connection.baseService(), ControlService::servicePath, introspectableInterface,
        QStringLiteral("Introspect"));
    // An error reply has no XML in it: the text or the tag search then comes up empty, the
    // function returns an empty description, and nothing is cached, so the next request tries
    // again.
    const QString xml = m_service.m_connection.call(call).arguments().value(0).toString();
    const QString open =
        QStringLiteral("<interface name=\"%1\">").arg(ControlService::interfaceName);
    const qsizetype from = xml.indexOf(open);
    // If the opening tag was not found, from is -1 and this result has no meaning; the check below
    // drops both.
    const qsizetype to = xml.indexOf(QStringLiteral("</interface>"), from);
    if (from < 0 || to < 0)
        return {};
    // The cut ends just before the closing tag, so the tag is put back.
    QString fragment = xml.mid(from, to - from) + QStringLiteral("</interface>\n");
    for (auto it = settings().cbegin(); it != settings().cend(); ++it) {
        // The group keeps everything up to the access value. For Sound, type="b" access="read"
        // becomes type="b" access="readwrite". The quote after read belongs to the pattern, so a
        // property already marked readwrite does not match.
        const QRegularExpression read(
            QStringLiteral("(<property name=\"%1\" type=\"[^\"]*\" access=\")read\"")
                .arg(it.key()));
        fragment.replace(read, QStringLiteral("\\1readwrite\""));
    }
    m_introspection = fragment;
    return m_introspection;
}

// Answers Get, GetAll and Set by reading the service's Qt properties directly. Method and
// signature must both match; a known method with other arguments ends in the UnknownMethod reply
// at the bottom.
QDBusMessage ControlFront::properties(const QDBusMessage& message) const {
    const QList<QVariant> args = message.arguments();
    const QString member = message.member();
    // Without arguments this is an empty string, which passes the interface check just as an
    // explicitly empty name does; the signature tests further down then turn the call away.
    const QString interface = args.value(0).toString();
    if (!interface.isEmpty() && interface != ControlService::interfaceName)
        return message.createErrorReply(
            QDBusError::UnknownInterface,
            QStringLiteral("No interface %1 here").arg(CommandLine::quoted(interface)));
    const QMetaObject& meta = ControlService::staticMetaObject;
    // Properties that QObject itself declares, such as objectName, have the lowest indexes and are
    // not part of the interface. The comparison hides them and also catches -1, the index of an
    // unknown name.
    const auto property = [&](const QString& name) {
        const int index = meta.indexOfProperty(name.toLatin1().constData());
        return index >= QObject::staticMetaObject.propertyCount() ? meta.property(index)
                                                                  : QMetaProperty();
    };
    if (member == u"GetAll" && message.signature() == u"s") {
        QVariantMap all;
        // Starts after QObject's own properties, for the same reason as in the lookup above.
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i)
            all.insert(QString::fromLatin1(meta.property(i).name()),
                       meta.property(i).read(&m_service));
        // Wrapped in one QVariant so that the map is the reply's single argument.
        return message.createReply(QVariant::fromValue(all));
    }
    if (member == u"Get" && message.signature() == u"ss") {
        const QMetaProperty p = property(args.value(1).toString());
        if (!p.isValid())
            return unknownProperty(message, args.value(1).toString());
        // Get must return a D-Bus variant, not the bare value; QDBusVariant is what makes QtDBus
        // write it as one.
        return message.createReply(QVariant::fromValue(QDBusVariant(p.read(&m_service))));
    }
    if (member == u"Set" && message.signature() == u"ssv") {
        // The value arrives inside a D-Bus variant and is unwrapped here, so that writeSetting()
        // compares the type of the value and not that of its wrapper.
        const auto refused = m_service.writeSetting(
            args.value(1).toString(), qvariant_cast<QDBusVariant>(args.value(2)).variant());
        return refused ? message.createErrorReply(refused->first, refused->second)
                       : message.createReply();
    }
    return message.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("No method %1 with arguments (%2)").arg(member, message.signature()));
}

// Returning false leaves the message to QtDBus; returning true means it has been dealt with here,
// so QtDBus adds no answer of its own.
bool ControlFront::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Introspection is the connection's, from introspect().
    if (message.interface() == introspectableInterface)
        return false;
    QDBusMessage reply;
    if (message.interface() == propertiesInterface) {
        reply = properties(message);
    } else {
        // Addressed to this connection's own unique name and the service's path, keeping interface
        // and member, so the ordinary slot dispatch picks the method. The call comes back with the
        // answer, which is then copied into a reply to the original message.
        QDBusMessage call =
            QDBusMessage::createMethodCall(connection.baseService(), ControlService::servicePath,
                                           message.interface(), message.member());
        call.setArguments(message.arguments());
        const QDBusMessage answer = connection.call(call);
        // The answer belongs to the inner call and cannot be sent on as it is. An error passes on
        // its name and text, which is how a client can recognise notApplicableError or
        // deadlinePassedError.
        reply = answer.type() == QDBusMessage::ErrorMessage
                    ? message.createErrorReply(answer.errorName(), answer.errorMessage())
                    : message.createReply(answer.arguments());
    }
    // A caller that wants no reply gets none on success; an error is still sent.
    if (!message.isReplyRequired() && reply.type() != QDBusMessage::ErrorMessage)
        return true;
    connection.send(reply);
    return true;
}

// Writes one setting by name, or returns the D-Bus error name and text and leaves the setting
// alone. The checks run from name to writability, type and value, and each depends on the one
// before: settingProblem(), for instance, sees a value whose type is already right.
std::optional<std::pair<QString, QString>> ControlService::writeSetting(const QString& name,
                                                                        const QVariant& value) {
    const QMetaObject& meta = staticMetaObject;
    const int index = meta.indexOfProperty(name.toLatin1().constData());
    // This has to come before the table lookup, which fails for unknown names too and would report
    // them as read-only.
    if (index < QObject::staticMetaObject.propertyCount())
        return std::pair{
            QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
            QStringLiteral("No property %1 on %2").arg(CommandLine::quoted(name), interfaceName)};
    const auto setting = ControlFront::settings().constFind(name);
    // The property exists but has no setter in the table, as with Phase or EndTime.
    if (setting == ControlFront::settings().cend())
        return std::pair{QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                         QStringLiteral("%1 is read-only").arg(name)};
    // No conversion takes place: a 64-bit number for SoundVolume is refused with "takes a value of
    // type i, not x", even when it would fit.
    if (value.metaType() != setting->type)
        return std::pair{
            QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
            QStringLiteral("%1 takes a value of type %2, not %3")
                .arg(name, QString::fromLatin1(QDBusMetaType::typeToSignature(setting->type)),
                     QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType())))};
    if (const std::optional<QString> problem = settingProblem(name, value))
        return std::pair{QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), *problem};
    setting->set(*this, value);
    return std::nullopt;
}

// m_exported is true just when both paths are registered, as exportObject() undoes a half-finished
// export itself. Both are released here, before the members, m_front among them, are destroyed.
ControlService::~ControlService() {
    if (m_exported) {
        m_connection.unregisterObject(objectPath);
        m_connection.unregisterObject(servicePath);
    }
}

// Registers the service's own path first and the public one second, so that a call arriving at the
// front already has somewhere to be forwarded to. On false neither path stays registered.
bool ControlService::exportObject() {
    m_front = std::make_unique<ControlFront>(*this);
    if (!m_connection.registerObject(servicePath, this,
                                     QDBusConnection::ExportAllSlots |
                                         QDBusConnection::ExportAllProperties))
        return false;
    m_exported = m_connection.registerVirtualObject(objectPath, m_front.get());
    if (!m_exported)
        m_connection.unregisterObject(servicePath);
    return m_exported;
}

// ---- properties ----

QString ControlService::phaseName() const {
    return rawValue(m_app.phase());
}

bool ControlService::paused() const {
    return m_app.isPaused();
}

// The end moment in whole seconds since the epoch, or 0 when there is none to count towards: idle,
// paused, or no end date. A client cannot count down from it while the timer is paused and needs
// SecondsLeft instead.
qlonglong ControlService::endTime() const {
    if (m_app.phase() == Phase::idle || m_app.isPaused() || !m_app.endDate())
        return 0;
    // Rounded to the nearest second, not cut off: an end at 1000600 ms is given as 1001.
    return qRound64(static_cast<double>(m_app.endDate()->toMSecsSinceEpoch()) / 1000.0);
}

// Kept out of stateProperties(), because a value that moves with the clock would look like a
// change at nearly every comparison.
qlonglong ControlService::secondsLeft() const {
    return m_app.secondsLeft();
}

// Idle has no length, so 0 is returned without asking the app.
qlonglong ControlService::phaseLength() const {
    return m_app.phase() == Phase::idle ? 0 : qRound64(m_app.phaseLength());
}

qlonglong ControlService::todayPeriods() const {
    return FocusStats::sessions(Clock::now());
}

qlonglong ControlService::todayMinutes() const {
    return FocusStats::minutes(Clock::now());
}

// Builds the line by the same route as the command-line client, through a TimerStatus filled from
// the properties, so both word the state alike. The snapshot lacks the time left, which is why it
// is added first.
QString ControlService::statusText() const {
    QVariantMap now = stateProperties();
    now.insert(QStringLiteral("SecondsLeft"), secondsLeft());
    TimerStatus status;
    status.update(now, Clock::now().toMSecsSinceEpoch(), Clock::elapsed());
    return status.line();
}

QString ControlService::symbol() const {
    return m_app.symbol();
}

// The %d is left standing in the translated text as the place for the number.
QString ControlService::minutesPattern() const {
    return L(QStringLiteral("%d phút"));
}

// Empty when the app has no status item, and so no menu to point to.
QString ControlService::menuBus() const {
    return m_app.statusItem() ? m_app.statusItem()->busName() : QString();
}

// A constant, so unlike the menu's bus name it has no place in the snapshot.
QDBusObjectPath ControlService::menuPath() const {
    return QDBusObjectPath(QLatin1String(DBusMenuExporter::objectPath));
}

// Completes a snapshot taken with todayLater. Without it the first comparison would report both
// figures as changed, since a missing entry equals no number. If a state change has already
// brought them in, they stay: replacing them here would take newer figures into the baseline
// without a signal.
void ControlService::takeTodayIntoSnapshot() {
    if (m_published.contains(QStringLiteral("TodayPeriods")))
        return;
    m_published.insert(QStringLiteral("TodayPeriods"), todayPeriods());
    m_published.insert(QStringLiteral("TodayMinutes"), todayMinutes());
}

// The properties whose changes are announced. The keys must be the names the properties have on
// the interface, as clients merge a signal's values into what GetAll gave them. Something missing
// here can still be read, but its changes go unannounced.
QVariantMap ControlService::stateProperties(bool withToday) const {
    QVariantMap properties{{QStringLiteral("Phase"), phaseName()},
                           {QStringLiteral("Paused"), paused()},
                           {QStringLiteral("EndTime"), endTime()},
                           {QStringLiteral("PhaseLength"), phaseLength()},
                           {QStringLiteral("PauseWhenIdleMinutes"), pauseWhenIdleMinutes()},
                           {QStringLiteral("DoNotDisturb"), doNotDisturb()},
                           {QStringLiteral("SecondsInPanel"), secondsInPanel()},
                           {QStringLiteral("BreakScreen"), breakScreen()},
                           {QStringLiteral("BreakScreenStrict"), breakScreenStrict()},
                           {QStringLiteral("LongBreakInterval"), longBreakInterval()},
                           {QStringLiteral("AutoBreak"), autoBreak()},
                           {QStringLiteral("AutoFocus"), autoFocus()},
                           {QStringLiteral("NextPhase"), nextPhase()},
                           {QStringLiteral("Sound"), sound()},
                           {QStringLiteral("EndSound"), endSound()},
                           {QStringLiteral("SoundVolume"), soundVolume()},
                           {QStringLiteral("Ticking"), ticking()},
                           {QStringLiteral("TickVolume"), tickVolume()},
                           {QStringLiteral("Symbol"), symbol()},
                           {QStringLiteral("MinutesPattern"), minutesPattern()},
                           {QStringLiteral("MenuBus"), menuBus()}};
    if (withToday) {
        properties.insert(QStringLiteral("TodayPeriods"), todayPeriods());
        properties.insert(QStringLiteral("TodayMinutes"), todayMinutes());
    }
    return properties;
}

int ControlService::pauseWhenIdleMinutes() const {
    return static_cast<int>(FocusSettings::pauseWhenIdleMinutes());
}

// This setter and those below check nothing themselves; writeSetting() does so before it calls
// them. The write is handed to applySetting() as a function, with the value captured by copy.
void ControlService::setPauseWhenIdleMinutes(int minutes) {
    m_app.applySetting([minutes] { FocusSettings::setPauseWhenIdleMinutes(minutes); });
}

bool ControlService::secondsInPanel() const {
    return FocusSettings::secondsInPanel();
}

void ControlService::setSecondsInPanel(bool on) {
    m_app.applySetting([on] { FocusSettings::setSecondsInPanel(on); });
}

bool ControlService::breakScreen() const {
    return FocusSettings::breakScreen();
}

void ControlService::setBreakScreen(bool on) {
    m_app.applySetting([on] { FocusSettings::setBreakScreen(on); });
}

bool ControlService::breakScreenStrict() const {
    return FocusSettings::breakScreenStrict();
}

void ControlService::setBreakScreenStrict(bool on) {
    m_app.applySetting([on] { FocusSettings::setBreakScreenStrict(on); });
}

bool ControlService::doNotDisturb() const {
    return FocusSettings::doNotDisturb();
}

void ControlService::setDoNotDisturb(bool on) {
    m_app.applySetting([on] { FocusSettings::setDoNotDisturb(on); });
}

int ControlService::longBreakInterval() const {
    return static_cast<int>(FocusSettings::longBreakInterval());
}

void ControlService::setLongBreakInterval(int periods) {
    m_app.applySetting([periods] { FocusSettings::setLongBreakInterval(periods); });
}

bool ControlService::autoBreak() const {
    return FocusSettings::autoBreak();
}

void ControlService::setAutoBreak(bool on) {
    m_app.applySetting([on] { FocusSettings::setAutoBreak(on); });
}

bool ControlService::autoFocus() const {
    return FocusSettings::autoFocus();
}

void ControlService::setAutoFocus(bool on) {
    m_app.applySetting([on] { FocusSettings::setAutoFocus(on); });
}

QString ControlService::nextPhase() const {
    return rawValue(m_app.nextPhase());
}

// Sends one PropertiesChanged signal with the entries that differ from the last snapshot, and
// nothing when none do. Pausing a running period, for example, turns Paused to true and EndTime to
// 0, and both go out together with SecondsLeft.
void ControlService::publishChanges() {
    const QVariantMap now = stateProperties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        // A key missing from the old snapshot yields an invalid QVariant, which differs from any
        // real value, so it counts as changed.
        if (m_published.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    // Replaced even when nothing is sent. Changes made before the export are thus absorbed, not
    // announced late; a client finds them in its first GetAll.
    m_published = now;
    if (changed.isEmpty() || !m_exported)
        return;
    // The time left as it stands at this change; between changes clients count from EndTime.
    changed.insert(QStringLiteral("SecondsLeft"), secondsLeft());
    // QtDBus does not emit this signal for exported properties by itself. It names the public
    // path, where clients listen, and not the service's own.
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without their value being given; here the
    // values are in the signal, so it is empty.
    signal << interfaceName << changed << QStringList();
    m_connection.send(signal);
}

// ---- methods ----

bool ControlService::refuse(bool refused, const QString& message) {
    // Returns the condition itself, so a command can test and answer in one expression. Only a
    // caller on the bus gets the error; a call from inside the program is refused silently.
    // sendErrorReply() also keeps QtDBus from sending the normal reply afterwards.
    if (refused && calledFromDBus())
        sendErrorReply(notApplicableError, message);
    return refused;
}

namespace {
// The commands build this text before refuse() looks at the condition, so title() is asked for
// Phase::idle as well, whenever a start succeeds.
QString alreadyRunning(Phase phase) {
    return L(QStringLiteral("Đã có một phiên đang chạy (%@)."), title(phase));
}
QString nothingRunning() {
    return L(QStringLiteral("Chưa có phiên nào đang chạy."));
}
} // namespace

void ControlService::StartFocus() {
    // Any phase but idle is refused, a paused one included, so a start never replaces a period in
    // progress.
    if (!refuse(m_app.phase() != Phase::idle, alreadyRunning(m_app.phase())))
        m_app.startFocus();
}

void ControlService::StartShortBreak() {
    if (!refuse(m_app.phase() != Phase::idle, alreadyRunning(m_app.phase())))
        m_app.startShort();
}

void ControlService::StartLongBreak() {
    if (!refuse(m_app.phase() != Phase::idle, alreadyRunning(m_app.phase())))
        m_app.startLong();
}

void ControlService::Pause() {
    // The || stops at the first refusal, so a call gets one error reply at most, and while idle
    // the reason given is that nothing runs.
    if (refuse(m_app.phase() == Phase::idle, nothingRunning()) ||
        refuse(m_app.isPaused(), L(QStringLiteral("Phiên đã tạm dừng rồi."))))
        return;
    // pauseAction() switches between paused and running, as TogglePause() uses it. The checks
    // above make this one-way: a second Pause is refused instead of resuming the period.
    m_app.pauseAction();
}

void ControlService::Resume() {
    if (refuse(m_app.phase() == Phase::idle, nothingRunning()) ||
        refuse(!m_app.isPaused(), L(QStringLiteral("Phiên không tạm dừng."))))
        return;
    // The same switch as in Pause(), reached here only from the paused state.
    m_app.pauseAction();
}

void ControlService::TogglePause() {
    if (!refuse(m_app.phase() == Phase::idle, nothingRunning()))
        m_app.pauseAction();
}

// Has no refusal: idle starts a focus period, and in any other phase the call pauses or resumes.
void ControlService::Toggle() {
    if (m_app.phase() == Phase::idle)
        m_app.startFocus();
    else
        m_app.pauseAction();
}

void ControlService::Cancel() {
    if (!refuse(m_app.phase() == Phase::idle, nothingRunning()))
        m_app.stopAction();
}

// Looks at the phase alone, so a paused focus period can be finished early too.
void ControlService::FinishEarly() {
    if (!refuse(m_app.phase() != Phase::focus,
                L(QStringLiteral("Chỉ phiên tập trung mới kết thúc sớm được."))))
        m_app.finishEarlyAction();
}

void ControlService::SkipBreak() {
    const bool inBreak = m_app.phase() == Phase::shortBreak || m_app.phase() == Phase::longBreak;
    // The menu's skip row starts a focus period in place of the break.
    if (!refuse(!inBreak, L(QStringLiteral("Không có giờ nghỉ nào để bỏ qua."))))
        m_app.startFocus();
}

void ControlService::Extend(int minutes) {
    // Accepts 1 up to FocusApp::maxExtendMinutes, both included. The message spells its limit out
    // as 240, so a change to the constant has to be made in the text as well.
    if (refuse(m_app.phase() == Phase::idle, nothingRunning()) ||
        refuse(minutes < 1 || minutes > FocusApp::maxExtendMinutes,
               L(QStringLiteral("Số phút thêm phải từ 1 đến 240."))))
        return;
    m_app.extend(minutes);
}

void ControlService::Present() {
    m_app.showWindow();
}

void ControlService::ShowStatistics() {
    m_app.statsAction();
}

void ControlService::ShowSettings() {
    m_app.settingsAction();
}

// Has to arrive before the call that opens the window; the command-line client sends it first on
// the same connection.
void ControlService::ProvideXdgActivationToken(const QString& token) {
    Activation::provide(token);
}

void ControlService::Quit() {
    // With an empty function the call does nothing; invoking it would throw.
    if (m_quit)
        m_quit();
}

// Runs another method of this class unless the caller has stopped waiting. Methods called from
// here are still inside the same D-Bus call, so their own refusals reach the caller as errors.
// Nothing is returned, so History() and Hooks(), which exist for their results, cannot be called
// this way.
void ControlService::CallBefore(qlonglong deadline, const QString& method,
                                const QVariantList& arguments) {
    // Both sides count in milliseconds on Clock::elapsed(). A client that asks at 50000 and waits
    // 5000 sends 55000: handled at 55000 the command still runs, at 55001 it is refused.
    if (Clock::elapsed() > deadline) {
        sendErrorReply(deadlinePassedError,
                       L(QStringLiteral("Lệnh đến sau thời hạn của nó; không làm gì.")));
        return;
    }
    using Call = void (ControlService::*)();
    // Just the methods without arguments, as they share one pointer type; those with arguments are
    // matched by hand below. A new command has to be added here to be callable with a deadline.
    static const QHash<QString, Call> calls = {
        {QStringLiteral("StartFocus"), &ControlService::StartFocus},
        {QStringLiteral("StartShortBreak"), &ControlService::StartShortBreak},
        {QStringLiteral("StartLongBreak"), &ControlService::StartLongBreak},
        {QStringLiteral("Pause"), &ControlService::Pause},
        {QStringLiteral("Resume"), &ControlService::Resume},
        {QStringLiteral("TogglePause"), &ControlService::TogglePause},
        {QStringLiteral("Toggle"), &ControlService::Toggle},
        {QStringLiteral("Cancel"), &ControlService::Cancel},
        {QStringLiteral("FinishEarly"), &ControlService::FinishEarly},
        {QStringLiteral("SkipBreak"), &ControlService::SkipBreak},
        {QStringLiteral("ShowStatistics"), &ControlService::ShowStatistics},
        {QStringLiteral("ShowSettings"), &ControlService::ShowSettings},
        {QStringLiteral("Present"), &ControlService::Present},
        {QStringLiteral("Quit"), &ControlService::Quit},
    };
    const auto call = calls.constFind(method);
    // A name from the table that comes with arguments is not called with them dropped; it falls
    // through to the error at the end.
    if (call != calls.constEnd() && arguments.isEmpty()) {
        (this->*call.value())();
    } else if (method == QStringLiteral("Extend") && arguments.size() == 1 &&
               arguments.first().metaType() == QMetaType::fromType<int>()) {
        // The type was matched exactly, so a number sent as text or in another width ends in the
        // error below. Extend() checks the range.
        Extend(arguments.first().toInt());
    } else if (method == QStringLiteral("SetHook") && arguments.size() == 2 &&
               arguments[0].metaType() == QMetaType::fromType<QString>() &&
               arguments[1].metaType() == QMetaType::fromType<QStringList>()) {
        SetHook(arguments[0].toString(), arguments[1].toStringList());
    } else if (method == QStringLiteral("Set") && arguments.size() == 2 &&
               arguments[0].metaType() == QMetaType::fromType<QString>()) {
        // A setting written as Properties.Set writes it, with the same checks.
        if (const auto refused = writeSetting(arguments[0].toString(), arguments[1]))
            sendErrorReply(refused->first, refused->second);
    } else {
        // Reached by unknown names, wrong argument counts and wrong argument types alike.
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("%1 with %2 arguments cannot be called before a deadline")
                           .arg(CommandLine::quoted(method))
                           .arg(arguments.size()));
    }
}

// The recorded days from since to until, where an empty string leaves that end open. Equal dates
// ask for that one day; a since later than until is an error, not an empty result.
QList<HistoryDay> ControlService::History(const QString& since, const QString& until) {
    // An invalid date can mean an open end or a mistyped one, so the checks below also look at
    // whether the text was empty.
    const QDate first = FocusStats::dateOfKey(since);
    const QDate last = FocusStats::dateOfKey(until);
    QString wrong;
    if (!since.isEmpty() && !first.isValid())
        wrong = QStringLiteral("since %1 is not a date yyyy-MM-dd").arg(CommandLine::quoted(since));
    else if (!until.isEmpty() && !last.isValid())
        wrong = QStringLiteral("until %1 is not a date yyyy-MM-dd").arg(CommandLine::quoted(until));
    else if (first.isValid() && last.isValid() && first > last)
        wrong = QStringLiteral("since %1 is after until %2").arg(since, until);
    if (!wrong.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, wrong);
        // On the bus the error has already been sent and this list is not; a caller inside the
        // program sees just an empty list.
        return {};
    }
    QList<HistoryDay> days;
    for (const FocusStats::DayRecord& day : FocusStats::history(first, last))
        // Both figures are clamped far below the range of an int.
        days.append({day.date.toString(u"yyyy-MM-dd"), static_cast<int>(day.minutes),
                     static_cast<int>(day.sessions)});
    return days;
}

// Can be sent because the constructor registered the map type; the client registers the same type
// to read it.
QMap<QString, QStringList> ControlService::Hooks() {
    return FocusSettings::hooks();
}

// Checks the event's name and the command's first word, then stores the command. On a mistake
// nothing is stored.
void ControlService::SetHook(const QString& event, const QStringList& command) {
    QString wrong;
    const std::optional<PhaseEvent> known = phaseEventFromName(event);
    // Comparing the name back demands the exact spelling, whatever else phaseEventFromName() may
    // accept, so a hook is stored under the event's own name.
    if (!known || rawValue(*known) != event) {
        QStringList names;
        // Listed from allPhaseEvents, so the message keeps up when an event is added.
        for (const PhaseEvent e : allPhaseEvents)
            names.append(rawValue(e));
        wrong = QStringLiteral("%1 is none of the events %2")
                    .arg(CommandLine::quoted(event), names.join(QStringLiteral(", ")));
    } else if (!command.isEmpty() && command.first().isEmpty())
        wrong = QStringLiteral("the command names no program");
    if (!wrong.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, wrong);
        return;
    }
    // An empty list passes the checks and arrives here as it is; a list whose first word is empty
    // does not. Hooks are not in stateProperties(), so clients learn of the change by calling
    // Hooks() again.
    FocusSettings::setHook(event, command);
}
