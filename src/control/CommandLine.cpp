/*
 * Turns the program's arguments into a CommandLine value, or into nullopt and a message; it sends
 * and runs nothing itself. CommandLine::parse looks at the first word and either fills the value
 * itself, from the tables of plain commands, or passes the remaining words to the parser for
 * status, stats, set or hook. A command carries the name of a method and its arguments, while
 * help, version, status, history and hooks are told apart by kind alone. Every refusal goes
 * through fail(), and words the person typed are put through quoted() where they may hold
 * anything.
 */
#include "control/CommandLine.h"

#include "app/Phase.h"

#include "stats/FocusStats.h"

#include <QFileInfo>

#include <string_view>

namespace {
// A word that takes no further arguments and the method it stands for. startsPhase is copied to
// the result; it is true for `toggle` and the three `start` words, the ones usage() says launch
// Pomari when it is not running.
struct Command {
    const char* word;
    const char* method;
    bool startsPhase;
};

// Searched last in parse(), after the words that take arguments. The `stats` row is therefore
// reached only when the word stands alone; with options it has already gone to parseStats.
constexpr Command commands[] = {
    {"pause", "Pause", false},
    {"resume", "Resume", false},
    {"toggle", "Toggle", true},
    {"stop", "Cancel", false},
    {"finish", "FinishEarly", false},
    {"skip", "SkipBreak", false},
    {"stats", "ShowStatistics", false},
    {"settings", "ShowSettings", false},
    {"quit", "Quit", false},
};

// The words allowed after `start`. They are kept apart from the commands, so `pomari focus`
// without `start` is an unknown command.
constexpr Command starts[] = {
    {"focus", "StartFocus", true},
    {"short", "StartShortBreak", true},
    {"long", "StartLongBreak", true},
};

// Lets a parser report and leave in one statement, `return fail(...)`. The caller may pass a null
// error when it needs no message.
std::optional<CommandLine> fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return std::nullopt;
}

// The settings `set` writes, by the word that names them, with their D-Bus property.
struct SettingWord {
    // Decides how parseSet converts the value: a bool, an int, or the text as typed.
    enum Kind { onOff, number, text };
    const char* word;
    const char* property;
    Kind kind;
};

// A row added here is accepted by `set` and listed in its error message, but the help in usage()
// is written by hand and has to be changed as well.
constexpr SettingWord settingWords[] = {
    {"auto-break", "AutoBreak", SettingWord::onOff},
    {"auto-focus", "AutoFocus", SettingWord::onOff},
    {"do-not-disturb", "DoNotDisturb", SettingWord::onOff},
    {"seconds-in-panel", "SecondsInPanel", SettingWord::onOff},
    {"sound", "Sound", SettingWord::onOff},
    {"break-screen", "BreakScreen", SettingWord::onOff},
    {"break-screen-strict", "BreakScreenStrict", SettingWord::onOff},
    {"long-break-interval", "LongBreakInterval", SettingWord::number},
    {"pause-when-idle", "PauseWhenIdleMinutes", SettingWord::number},
    {"sound-volume", "SoundVolume", SettingWord::number},
    {"tick-volume", "TickVolume", SettingWord::number},
    {"end-sound", "EndSound", SettingWord::text},
    {"ticking", "Ticking", SettingWord::text},
};

// An end sound as Pomari takes it: an event's name as it is, a file by its absolute path. A
// word without a slash or a dot names an event; anything else is a file, here or elsewhere.
QString endSoundOf(const QString& value) {
    // `bell` stays `bell`, while `bell.oga` typed in /home/me becomes /home/me/bell.oga. The path
    // is completed here because a relative one means something only in the directory where the
    // command was typed.
    if (!value.contains(u'/') && !value.contains(u'.'))
        return value;
    return QFileInfo(value).absoluteFilePath();
}

// Finds the setting's row, converts the value by its kind and returns a `Set` call with the
// property's name and the converted value.
std::optional<CommandLine> parseSet(const QStringList& rest, QString* error) {
    // Exactly two words: a value with spaces has to be quoted in the shell to arrive as one.
    if (rest.size() != 2)
        return fail(error, QStringLiteral("set takes a setting and a value"));
    for (const SettingWord& s : settingWords) {
        if (rest[0] != QLatin1String(s.word))
            continue;
        const QString& value = rest[1];
        QVariant written;
        if (s.kind == SettingWord::onOff) {
            if (value == QStringLiteral("on") || value == QStringLiteral("true"))
                written = true;
            else if (value == QStringLiteral("off") || value == QStringLiteral("false"))
                written = false;
            else
                return fail(error, QStringLiteral("%1 is on or off, not %2")
                                       .arg(rest[0], CommandLine::quoted(value)));
        } else if (s.kind == SettingWord::text) {
            // Comparing with a string_view compares the characters; two plain char pointers would
            // compare addresses. Only the end sound can be a path and needs completing; `ticking`
            // goes on as typed.
            written = s.property == std::string_view("EndSound") ? endSoundOf(value) : value;
        } else {
            bool ok = false;
            // Accepts a whole decimal number that fits an int: `12` passes, `12.5` and `ten` do
            // not. The range of each setting is not checked here.
            const int number = value.toInt(&ok);
            if (!ok)
                return fail(error, QStringLiteral("%1 is a number, not %2")
                                       .arg(rest[0], CommandLine::quoted(value)));
            written = number;
        }
        CommandLine line;
        line.kind = CommandLine::Kind::command;
        line.method = QStringLiteral("Set");
        line.arguments = {QLatin1String(s.property), written};
        return line;
    }
    // Reached when no row matched. The list of words comes from the table, so it cannot drift from
    // what is accepted.
    QStringList words;
    for (const SettingWord& s : settingWords)
        words.append(QLatin1String(s.word));
    return fail(error, QStringLiteral("set what? %1 is none of %2")
                           .arg(CommandLine::quoted(rest[0]), words.join(QStringLiteral(", "))));
}

// `hook EVENT -- PROGRAM [ARGUMENT…]` or `hook EVENT --clear`.
std::optional<CommandLine> parseHook(const QStringList& rest, QString* error) {
    if (rest.isEmpty())
        return fail(error, QStringLiteral("hook needs an event"));
    // The event is checked before the rest, so a misspelt event is reported even when the command
    // after it is wrong too.
    const std::optional<PhaseEvent> event = phaseEventFromName(rest[0]);
    if (!event) {
        QStringList words;
        for (const PhaseEvent e : allPhaseEvents)
            words.append(commandWord(e));
        return fail(error,
                    QStringLiteral("hook for what? %1 is none of %2")
                        .arg(CommandLine::quoted(rest[0]), words.join(QStringLiteral(", "))));
    }
    // Stays empty for `--clear`: an empty list is how SetHook is told to remove the command, which
    // is why an empty program name is refused below.
    QStringList command;
    if (rest.size() == 2 && rest[1] == QStringLiteral("--clear")) {
        // The event's command removed.
    } else if (rest.size() >= 3 && rest[1] == QStringLiteral("--")) {
        // Drops the event and the `--`: `focus-end -- notify-send Done` leaves notify-send and
        // Done. Everything after the first `--` is kept as it is, even words that begin with a
        // dash or are empty.
        command = rest.mid(2);
        if (command.first().isEmpty())
            return fail(error, QStringLiteral("hook needs a program to run"));
    } else {
        return fail(error,
                    QStringLiteral("hook %1 takes -- and a command, or --clear").arg(rest[0]));
    }
    CommandLine line;
    line.kind = CommandLine::Kind::command;
    line.method = QStringLiteral("SetHook");
    // Two arguments: the event's raw value, then the whole command as one list, so the words keep
    // their boundaries and no shell has to split them.
    line.arguments = {rawValue(*event), command};
    return line;
}

// Collects the options first and checks how they combine afterwards, so their order does not
// matter.
std::optional<CommandLine> parseStatus(const QStringList& options, QString* error) {
    CommandLine line;
    line.kind = CommandLine::Kind::status;
    bool json = false;
    // Optional, to tell a missing `--format` from an empty one: `--format=` is refused as an
    // unknown format instead of being ignored.
    std::optional<QString> format;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& option = options[i];
        if (option == QStringLiteral("--json")) {
            json = true;
        } else if (option == QStringLiteral("--follow")) {
            line.follow = true;
        } else if (option == QStringLiteral("--format")) {
            if (i + 1 >= options.size())
                return fail(error, QStringLiteral("--format needs a value"));
            // Steps past the value, so that the loop does not read it as an option of its own.
            // When `--format` is repeated, the last one counts.
            format = options[++i];
        } else if (option.startsWith(QStringLiteral("--format="))) {
            // Nine is the length of `--format=`.
            format = option.mid(9);
        } else {
            return fail(
                error, QStringLiteral("unknown status option %1").arg(CommandLine::quoted(option)));
        }
    }
    // Without `--format` or `--json` the output keeps the default that CommandLine gives it.
    // `--follow` goes with any of them.
    if (format) {
        if (*format != QStringLiteral("waybar"))
            return fail(error,
                        QStringLiteral("unknown format %1").arg(CommandLine::quoted(*format)));
        if (json)
            return fail(error, QStringLiteral("--json and --format cannot be combined"));
        line.output = CommandLine::Output::waybar;
    } else if (json) {
        line.output = CommandLine::Output::json;
    }
    return line;
}

using DateField = QDate CommandLine::*;

// Ties an option's name to the CommandLine member it fills, so both dates share one piece of
// parsing code.
struct DateOption {
    const char* name;
    DateField bound;
};

constexpr DateOption dateOptions[] = {
    {"--since", &CommandLine::since},
    {"--until", &CommandLine::until},
};

// `stats` with options: the recorded days printed rather than the window opened.
std::optional<CommandLine> parseStats(const QStringList& options, QString* error) {
    // Called with at least one option; `stats` alone opens the window through the commands table.
    CommandLine line;
    line.kind = CommandLine::Kind::history;
    bool csv = false;
    bool json = false;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& option = options[i];
        if (option == QStringLiteral("--csv")) {
            csv = true;
            continue;
        }
        if (option == QStringLiteral("--json")) {
            json = true;
            continue;
        }
        // Still null after the loop when neither name matched, which makes the option unknown.
        const DateOption* date = nullptr;
        QString value;
        for (const DateOption& d : dateOptions) {
            const QString name = QLatin1String(d.name);
            if (option == name) {
                if (i + 1 >= options.size())
                    return fail(error, QStringLiteral("%1 needs a date").arg(name));
                date = &d;
                // Moves the index past the date. `option` still refers to the word at the old
                // index, so the rest of this inner loop goes on comparing the right one.
                value = options[++i];
            } else if (option.startsWith(name + u'=')) {
                date = &d;
                // The extra one skips the equals sign: for `--since=2024-01-31` the name has 7
                // characters and the date begins at 8.
                value = option.mid(name.size() + 1);
            }
        }
        if (!date)
            return fail(error,
                        QStringLiteral("unknown stats option %1").arg(CommandLine::quoted(option)));
        // The same reader of dates as the statistics use for their day keys, so what is typed here
        // and what is recorded are understood alike.
        const QDate parsed = FocusStats::dateOfKey(value);
        if (!parsed.isValid())
            return fail(error, QStringLiteral("%1 %2 is not a date YYYY-MM-DD")
                                   .arg(QLatin1String(date->name), CommandLine::quoted(value)));
        // Writes to since or until, whichever the row points to. A repeated option replaces the
        // earlier date.
        line.*(date->bound) = parsed;
    }
    if (csv && json)
        return fail(error, QStringLiteral("--csv and --json cannot be combined"));
    // Dates alone do not say how to print the days, so they are refused rather than given a
    // default format.
    if (!csv && !json)
        return fail(error, QStringLiteral("--since and --until need --csv or --json"));
    // An invalid QDate means that the bound was not given, so the order is checked only when both
    // are there. Equal dates pass and select a single day.
    if (line.since.isValid() && line.until.isValid() && line.since > line.until)
        return fail(error, QStringLiteral("--since %1 is after --until %2")
                               .arg(line.since.toString(u"yyyy-MM-dd"),
                                    line.until.toString(u"yyyy-MM-dd")));
    // Exactly one of the two is set by now.
    line.output = csv ? CommandLine::Output::csv : CommandLine::Output::json;
    return line;
}
} // namespace

// Puts an argument in single quotes for an error message, with characters that would break the
// line or not be seen written as escapes. A tab between a and b gives 'a\tb'. The result is for
// reading, not for pasting back into a shell.
QString CommandLine::quoted(const QString& argument) {
    // Counts characters of the argument, not of the result, where one escape may take up to ten.
    constexpr int maxShown = 40;
    QString shown = QStringLiteral("'");
    int count = 0;
    // The index walks UTF-16 units and the count walks characters: a surrogate pair moves the
    // index by two and the count by one.
    for (qsizetype i = 0; i < argument.size(); ++i, ++count) {
        // Tested only when there is another character to show: 40 characters appear whole, 41
        // appear as the first 40 and an ellipsis.
        if (count == maxShown) {
            shown += u'\u2026';
            break;
        }
        char32_t c = argument.at(i).unicode();
        // A high surrogate is joined with the low one after it. One without its partner keeps its
        // own value and is escaped below by its category.
        if (argument.at(i).isHighSurrogate() && i + 1 < argument.size() &&
            argument.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(argument.at(i), argument.at(i + 1));
            ++i;
        }
        // The `continue` statements go to the next character of the outer loop, past the category
        // check, which would otherwise add a second escape.
        switch (c) {
        case U'\n':
            shown += QStringLiteral("\\n");
            continue;
        case U'\r':
            shown += QStringLiteral("\\r");
            continue;
        case U'\t':
            shown += QStringLiteral("\\t");
            continue;
        // Doubled, so that a backslash and an n that were typed are not mistaken for an escaped
        // line break.
        case U'\\':
            shown += QStringLiteral("\\\\");
            continue;
        default:
            break;
        }
        const QChar::Category category = QChar::category(c);
        // Uppercase hexadecimal, padded with zeros to at least the given width.
        const auto hex = [c](int digits) {
            return QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(digits, u'0');
        };
        if (c < 0x80 && category == QChar::Other_Control)
            shown += QStringLiteral("\\x") + hex(2);
        else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                 category == QChar::Other_Surrogate)
            shown += c > 0xffff ? QStringLiteral("\\U") + hex(8) : QStringLiteral("\\u") + hex(4);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown + u'\'';
}

// The first word decides everything. Words are matched exactly, with case, and words left over are
// an error rather than ignored.
std::optional<CommandLine> CommandLine::parse(const QStringList& arguments, QString* error) {
    CommandLine line;
    // No arguments is not an error: the CommandLine comes back with its defaults, for the plain
    // launch that usage() describes.
    if (arguments.isEmpty())
        return line;
    const QString& first = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) {
        if (!rest.isEmpty())
            return fail(error, QStringLiteral("--help takes no arguments"));
        line.kind = Kind::help;
        return line;
    }
    if (first == QStringLiteral("--version")) {
        if (!rest.isEmpty())
            return fail(error, QStringLiteral("--version takes no arguments"));
        line.kind = Kind::version;
        return line;
    }
    if (first == QStringLiteral("status"))
        return parseStatus(rest, error);
    if (first == QStringLiteral("start")) {
        if (rest.size() > 1)
            return fail(error, QStringLiteral("start takes at most one argument"));
        // `start` alone means `start focus`; the default goes through the same table as a typed
        // word.
        const QString what = rest.isEmpty() ? QStringLiteral("focus") : rest.first();
        for (const Command& c : starts) {
            if (what == QLatin1String(c.word)) {
                line.kind = Kind::command;
                line.method = QLatin1String(c.method);
                line.startsPhase = c.startsPhase;
                return line;
            }
        }
        return fail(error,
                    QStringLiteral("start what? %1 is not focus, short or long").arg(quoted(what)));
    }
    if (first == QStringLiteral("extend")) {
        if (rest.size() > 1)
            return fail(error, QStringLiteral("extend takes at most one argument"));
        // The same default is stated in usage(), and so are the words above; they have to be
        // changed together.
        int minutes = 5;
        if (!rest.isEmpty()) {
            bool ok = false;
            minutes = rest.first().toInt(&ok);
            // Both ends are included: 1 and 240 pass, while 0, 241 and `5m` are refused.
            if (!ok || minutes < 1 || minutes > 240)
                return fail(error, QStringLiteral("extend by how much? %1 is not a number of "
                                                  "minutes from 1 to 240")
                                       .arg(quoted(rest.first())));
        }
        line.kind = Kind::command;
        line.method = QStringLiteral("Extend");
        line.arguments = {minutes};
        return line;
    }
    // Has to come before the commands table, whose `stats` row would refuse the options as
    // arguments it does not take.
    if (first == QStringLiteral("stats") && !rest.isEmpty())
        return parseStats(rest, error);
    if (first == QStringLiteral("set"))
        return parseSet(rest, error);
    if (first == QStringLiteral("hook"))
        return parseHook(rest, error);
    // Has a kind of its own and names no method, so it cannot be a row of the commands table.
    if (first == QStringLiteral("hooks")) {
        if (!rest.isEmpty())
            return fail(error, QStringLiteral("hooks takes no arguments"));
        line.kind = Kind::hooks;
        return line;
    }
    for (const Command& c : commands) {
        if (first == QLatin1String(c.word)) {
            if (!rest.isEmpty())
                return fail(error, QStringLiteral("%1 takes no arguments").arg(first));
            line.kind = Kind::command;
            line.method = QLatin1String(c.method);
            line.startsPhase = c.startsPhase;
            return line;
        }
    }
    // Only the wording differs: a leading dash suggests a mistyped option. An empty first argument
    // ends up below as an unknown command.
    if (first.startsWith(u'-'))
        return fail(error, QStringLiteral("unknown option %1").arg(quoted(first)));
    return fail(error, QStringLiteral("unknown command %1").arg(quoted(first)));
}

// Fixed English text, not built from the tables above. A change to a command, a setting, an event
// or a default has to be repeated here by hand.
QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: pomari [COMMAND]\n"
        "\n"
        "A focus timer in the system tray. Without a command, starts Pomari (a second\n"
        "launch leaves the running one alone). A command is sent to the running Pomari.\n"
        "\n"
        "Commands:\n"
        "  start [focus|short|long]  start a focus period (default), a short or a long break\n"
        "  pause                     pause the running phase\n"
        "  resume                    resume the paused phase\n"
        "  toggle                    start a focus period when idle, else pause or resume\n"
        "  stop                      cancel the phase; nothing is recorded\n"
        "  finish                    finish the focus period early; the time spent counts\n"
        "  extend [MINUTES]          add minutes (default 5) to the running phase\n"
        "  skip                      skip the break and start a focus period\n"
        "  stats                     open the statistics window\n"
        "  settings                  open the settings window\n"
        "  stats (--csv|--json) [--since DATE] [--until DATE]\n"
        "                            print every recorded day; Pomari need not run\n"
        "  quit                      quit Pomari; a running phase is dropped\n"
        "  set SETTING VALUE         change a setting: auto-break, auto-focus,\n"
        "                            do-not-disturb, seconds-in-panel, sound, break-screen,\n"
        "                            break-screen-strict (on or off),\n"
        "                            long-break-interval, pause-when-idle, sound-volume,\n"
        "                            tick-volume (a number), end-sound (complete, bell,\n"
        "                            message, alarm-clock-elapsed or a sound file),\n"
        "                            ticking (off, second or slow)\n"
        "  hook EVENT -- PROGRAM [ARGUMENT...]\n"
        "                            run PROGRAM with its arguments (no shell) at EVENT:\n"
        "                            focus-start, focus-pause, focus-resume, focus-end,\n"
        "                            break-start, break-end\n"
        "  hook EVENT --clear        run nothing at EVENT\n"
        "  hooks                     print the commands set, as a JSON object\n"
        "  status [--json] [--follow] [--format waybar]\n"
        "                            print the phase and the time left\n"
        "\n"
        "Status options:\n"
        "  --json           the same facts as a JSON object\n"
        "  --follow         a new line each second while a phase runs and at each change;\n"
        "                   goes on while Pomari quits and starts again\n"
        "  --format waybar  JSON for a Waybar custom module (text, tooltip, class,\n"
        "                   percentage)\n"
        "\n"
        "Stats options:\n"
        "  --csv            one line per day: date,minutes,periods (RFC 4180)\n"
        "  --json           an array of objects with date, minutes and periods\n"
        "  --since DATE     only days from DATE (YYYY-MM-DD, a local date) on\n"
        "  --until DATE     only days up to DATE, included\n"
        "\n"
        "Options:\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "start and toggle start Pomari first when it is not running. The session bus and\n"
        "Pomari get POMARI_TIMEOUT seconds (default 5) to answer each step. Exit status:\n"
        "0 on success, 1 when Pomari is not running, does not answer in time or the\n"
        "command does not apply now (stats --csv or --json: the statistics cannot be\n"
        "read), 2 for a usage error.\n");
}
