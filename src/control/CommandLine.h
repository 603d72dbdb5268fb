#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// What the words after the program's name ask for.
struct CommandLine {
    enum class Kind { launch, help, version, command, status };
    enum class Output { text, json, waybar };

    Kind kind = Kind::launch;
    // The interface method a command calls.
    QString method;
    // Its arguments.
    QVariantList arguments;
    // The command starts a phase, so it may start Pomari first.
    bool startsPhase = false;
    Output output = Output::text;
    bool follow = false;

    // The arguments without the program's name; on a mistake, the reason in `error`.
    static std::optional<CommandLine> parse(const QStringList& arguments, QString* error);
    // The text of --help, identical to the manual page's synopsis and commands.
    static QString usage();
};
