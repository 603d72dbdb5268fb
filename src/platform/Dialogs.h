#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>

// An alert: message, informative text and buttons, the first being the default. Without
// buttons the platform's single confirming button is shown.
struct AlertRequest {
    QString messageText;
    QString informativeText;
    QStringList buttons;
};

// Where to save a file: the dialog's caption, the suggested path and the name filter.
struct SaveRequest {
    QString caption;
    QString path;
    QString filter;
};

// Which file to open: the dialog's caption, the folder or file it starts at and the name filter.
struct OpenRequest {
    QString caption;
    QString path;
    QString filter;
};

struct AboutRequest {
    QString name;
    QString version;
    QString build;
    QIcon icon;
    // One sentence of what the program is, its web site (may be empty), the copyright and
    // licence line.
    QString description;
    QString website;
    QString copyright;
};

// Modal dialogs and the browser, behind one seam so tests never enter a modal loop.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    static Dialogs& current();
    // Installs a replacement (tests); nullptr restores the real dialogs. Not owned.
    static void setCurrent(Dialogs* dialogs);

    // Brings the application to the front, runs the alert modally and returns the index of
    // the chosen button (0 for the first, or for the single standard button).
    virtual int runAlert(const AlertRequest& request) = 0;
    // The standard about box, in front of other applications, without a modal loop. There is
    // one box at a time: while it is open, showing it again brings it to the front.
    virtual void showAbout(const AboutRequest& request) = 0;
    // Asks the desktop to open an address in the user's browser.
    virtual void openUrl(const QUrl& url) = 0;
    // The desktop's file dialog for saving, modal; the chosen path, empty when cancelled.
    virtual QString chooseSaveFile(const SaveRequest& request) = 0;
    // The desktop's file dialog for opening an existing file, modal; the chosen path, empty
    // when cancelled.
    virtual QString chooseOpenFile(const OpenRequest& request) = 0;
};
