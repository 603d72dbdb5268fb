#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// What the words after the program's name ask for.
struct CommandLine {
    enum class Kind { launch, help, version, command, status, history, hooks };
    enum class Output { text, json, waybar, csv };

    Kind kind = Kind::launch;
    // The interface method a command calls.
    QString method;
    // Its arguments.
    QVariantList arguments;
    // The command starts a phase, so it may start Pomari first.
    bool startsPhase = false;
    Output output = Output::text;
    bool follow = false;
    // The recorded days a history export covers, both included; invalid for an open end.
    QDate since;
    QDate until;

    // The arguments without the program's name; on a mistake, the reason in `error`.
    static std::optional<CommandLine> parse(const QStringList& arguments, QString* error);
    // The text of --help, identical to the manual page's synopsis and commands.
    static QString usage();
    // An argument as a message shows it, in quotes: control and format characters escaped, so
    // that nothing passed can move a terminal's cursor or turn the text around, and a long one
    // cut short.
    static QString quoted(const QString& argument);
};
