#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class FocusApp;

// One recorded day as History answers it: (s date "yyyy-MM-dd", i minutes, i periods).
struct HistoryDay {
    QString date;
    int minutes = 0;
    int periods = 0;
    friend bool operator==(const HistoryDay&, const HistoryDay&) = default;
};
Q_DECLARE_METATYPE(HistoryDay)
QDBusArgument& operator<<(QDBusArgument& argument, const HistoryDay& day);
const QDBusArgument& operator>>(const QDBusArgument& argument, HistoryDay& day);

// The org.pomari.Pomari D-Bus interface of the running Pomari: each method does what its menu
// row does, the properties describe the timer, and PropertiesChanged follows every change of
// state (never the countdown alone).
class ControlService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pomari.Pomari")
    Q_PROPERTY(QString Phase READ phaseName)
    Q_PROPERTY(bool Paused READ paused)
    Q_PROPERTY(qlonglong EndTime READ endTime)
    Q_PROPERTY(qlonglong SecondsLeft READ secondsLeft)
    Q_PROPERTY(qlonglong PhaseLength READ phaseLength)
    Q_PROPERTY(qlonglong TodayPeriods READ todayPeriods)
    Q_PROPERTY(qlonglong TodayMinutes READ todayMinutes)
    Q_PROPERTY(QString StatusText READ statusText)
    // What a top-bar indicator draws: the phase's symbol ("timer", "brain.head.profile", …), the
    // pattern of the time in minutes ("%d min"), and where the menu is served.
    Q_PROPERTY(QString Symbol READ symbol)
    Q_PROPERTY(QString MinutesPattern READ minutesPattern)
    Q_PROPERTY(QString MenuBus READ menuBus)
    Q_PROPERTY(QDBusObjectPath MenuPath READ menuPath)
    // Settings, written through the bus's Properties.Set (see exportObject): a value of
    // another type than the property's is refused, a value of the right type is brought into
    // its range as the menu's are.
    Q_PROPERTY(int PauseWhenIdleMinutes READ pauseWhenIdleMinutes)
    Q_PROPERTY(bool DoNotDisturb READ doNotDisturb)
    Q_PROPERTY(bool SecondsInPanel READ secondsInPanel)
    Q_PROPERTY(bool BreakScreen READ breakScreen)
    Q_PROPERTY(bool BreakScreenStrict READ breakScreenStrict)
    Q_PROPERTY(int LongBreakInterval READ longBreakInterval)
    Q_PROPERTY(bool AutoBreak READ autoBreak)
    Q_PROPERTY(bool AutoFocus READ autoFocus)
    // What starts by itself when the running phase ends: a phase's name, "idle" for nothing.
    Q_PROPERTY(QString NextPhase READ nextPhase)
    // The sounds: at a phase's end (on or off; an event of the sound theme or a file's absolute
    // path; its volume, 0–100) and while focusing ("off", "second", "slow"; its volume).
    Q_PROPERTY(bool Sound READ sound)
    Q_PROPERTY(QString EndSound READ endSound)
    Q_PROPERTY(int SoundVolume READ soundVolume)
    Q_PROPERTY(QString Ticking READ ticking)
    Q_PROPERTY(int TickVolume READ tickVolume)
public:
    // Inline, so that the client side names the interface without linking the service.
    static inline const QString serviceName = QStringLiteral("org.pomari.Pomari");
    static inline const QString objectPath = QStringLiteral("/org/pomari/Pomari");
    static inline const QString interfaceName = QStringLiteral("org.pomari.Pomari");
    static inline const QString notApplicableError =
        QStringLiteral("org.pomari.Pomari.Error.NotApplicable");
    static inline const QString deadlinePassedError =
        QStringLiteral("org.pomari.Pomari.Error.DeadlinePassed");

    // With todayLater, today's figures stay out of what was last published until
    // takeTodayIntoSnapshot(): at a launch they would read a long history before the item
    // reaches the panel. A change that comes first publishes them with it.
    ControlService(FocusApp& app, QDBusConnection connection, bool todayLater = false);
    ~ControlService() override;
    void takeTodayIntoSnapshot();

    // Where the calls are served; the public path is a front that checks the types of property
    // writes (QtDBus itself converts whatever comes to the property's type: "6" or 2⁴⁰ into an
    // int) and hands everything else on to this object, in the same thread, without the bus.
    static inline const QString servicePath = QStringLiteral("/org/pomari/PomariService");

    // Puts the object on the connection; false when a path is taken.
    bool exportObject();
    // What Quit does; by default the application's event loop ends.
    void setQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }

    QString phaseName() const;
    bool paused() const;
    qlonglong endTime() const;
    qlonglong secondsLeft() const;
    qlonglong phaseLength() const;
    qlonglong todayPeriods() const;
    qlonglong todayMinutes() const;
    // The line `pomari status` prints, in the interface language, counted to this moment.
    QString statusText() const;
    QString symbol() const;
    QString minutesPattern() const;
    // The unique name of the connection that serves the menu; empty without one.
    QString menuBus() const;
    QDBusObjectPath menuPath() const;
    int pauseWhenIdleMinutes() const;
    void setPauseWhenIdleMinutes(int minutes);
    bool doNotDisturb() const;
    void setDoNotDisturb(bool on);
    bool secondsInPanel() const;
    void setSecondsInPanel(bool on);
    bool breakScreen() const;
    void setBreakScreen(bool on);
    bool breakScreenStrict() const;
    void setBreakScreenStrict(bool on);
    int longBreakInterval() const;
    void setLongBreakInterval(int periods);
    bool autoBreak() const;
    void setAutoBreak(bool on);
    bool autoFocus() const;
    void setAutoFocus(bool on);
    QString nextPhase() const;
    bool sound() const;
    void setSound(bool on);
    QString endSound() const;
    void setEndSound(const QString& sound);
    int soundVolume() const;
    void setSoundVolume(int percent);
    QString ticking() const;
    void setTicking(const QString& ticking);
    int tickVolume() const;
    void setTickVolume(int percent);
    // Why a value of the right type cannot be written to a setting (a sound file that cannot be
    // read, a ticking that is none of the choices); nothing when it can.
    static std::optional<QString> settingProblem(const QString& name, const QVariant& value);

public Q_SLOTS:
    void StartFocus();
    void StartShortBreak();
    void StartLongBreak();
    void Pause();
    void Resume();
    void TogglePause();
    // Starts a focus period when idle, else pauses or resumes.
    void Toggle();
    void Cancel();
    void FinishEarly();
    void SkipBreak();
    // Adds 1–240 minutes to the running or paused phase.
    void Extend(int minutes);
    void ShowStatistics();
    void ShowSettings();
    // What a second launch asks for: Pomari's small window, in front.
    void Present();
    void ProvideXdgActivationToken(const QString& token);
    void Quit();
    // Calls the method unless Clock::elapsed() (CLOCK_BOOTTIME in milliseconds) has passed
    // deadline: a caller that gave up waiting has told its user so, and a call still queued
    // for a stopped or stuck Pomari must not take effect when it wakes.
    void CallBefore(qlonglong deadline, const QString& method, const QVariantList& arguments);
    // The recorded days from since to until, both included ("yyyy-MM-dd"; empty for an open
    // end), oldest first; days without a record are not made up.
    QList<HistoryDay> History(const QString& since, const QString& until);
    // The command of each event that has one ("focusStart", …): program first, then its
    // arguments.
    QMap<QString, QStringList> Hooks();
    // Sets the event's command; an empty one removes it. An unknown event, or a command whose
    // program is empty, is refused.
    void SetHook(const QString& event, const QStringList& command);

private:
    // The properties that PropertiesChanged reports, SecondsLeft aside.
    QVariantMap stateProperties(bool withToday = true) const;
    void publishChanges();
    // Answers a call that does not apply now with an error; true when it was refused.
    bool refuse(bool refused, const QString& message);
    // Writes a setting as Properties.Set does: the error's name and text when it is refused.
    std::optional<std::pair<QString, QString>> writeSetting(const QString& name,
                                                            const QVariant& value);

    friend class ControlFront;

    FocusApp& m_app;
    QDBusConnection m_connection;
    std::unique_ptr<class ControlFront> m_front;
    QVariantMap m_published;
    std::function<void()> m_quit;
    bool m_exported = false;
};
