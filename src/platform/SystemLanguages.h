#pragma once

#include <QStringList>

#include <functional>

// The operating system's language preferences.
class SystemLanguages final {
public:
    // The user's language list from the environment: LANGUAGE (colon-separated), else the
    // first of LC_ALL, LC_MESSAGES, LANG that is set; codeset and modifier stripped
    // ("vi_VN.UTF-8" gives "vi_VN"). "C" and "POSIX" name no language.
    static QStringList globalList();
    // The locale's preferred interface languages, most preferred first.
    static QStringList preferred();

    // Tests replace both lists; empty functions restore the system's.
    static void setForTesting(std::function<QStringList()> global,
                              std::function<QStringList()> preferred);
};
