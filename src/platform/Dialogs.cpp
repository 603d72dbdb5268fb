/*
 * Shows the program's alerts, about box and file dialogs with Qt and passes addresses to the
 * desktop. Callers go through Dialogs::current(), which hands out the installed replacement or
 * else one WidgetDialogs made on first need. Alerts and file dialogs block until answered, while
 * the about box stays open after the call returns and is remembered in m_about. Request text is
 * shown plain in alerts, and is escaped before it enters the about box's markup.
 */
#include "platform/Dialogs.h"

#include "platform/Activation.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace {
using Activation::bringToFront;

class WidgetDialogs final : public Dialogs {
public:
    int runAlert(const AlertRequest& request) override {
        QMessageBox box;
        box.setWindowTitle(QStringLiteral("Pomari"));
        box.setIcon(QMessageBox::NoIcon);
        // Alert texts carry what others wrote (a version text from the update feed): shown as
        // written, never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(request.messageText);
        box.setInformativeText(request.informativeText);
        // Looked up only now because setInformativeText() creates this label; with no informative
        // text there is none, and the step is skipped.
        if (auto* informative =
                box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
        QList<QAbstractButton*> buttons;
        for (qsizetype i = 0; i < request.buttons.size(); ++i) {
            // The platform may arrange buttons by role, so the answer is a button's position in
            // this list, not its place on screen.
            auto* b = box.addButton(request.buttons[i],
                                    i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
            if (i == 0)
                box.setDefaultButton(b);
            buttons << b;
        }
        if (buttons.isEmpty())
            box.setStandardButtons(QMessageBox::Ok);
        bringToFront(box);
        box.exec();
        // The standard Ok button is not in the list, so indexOf() gives -1 and the result is 0.
        // With the buttons "Restart" and "Later", choosing "Later" gives 1.
        const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
        return index < 0 ? 0 : index;
    }

    void showAbout(const AboutRequest& request) override {
        // One box at a time, and no modal loop: the tray menu stays usable while it is open,
        // and choosing About again brings the open box forward instead of stacking another.
        if (!m_about) {
            // Owns itself: deleted when the user closes it.
            m_about = new QMessageBox;
            m_about->setAttribute(Qt::WA_DeleteOnClose);
            m_about->setStandardButtons(QMessageBox::Ok);
        }
        // Filled in on every call, so a box that is already open also takes on the new request.
        m_about->setWindowTitle(request.name);
        m_about->setIconPixmap(request.icon.pixmap(64, 64));
        QString text = QStringLiteral("<h3>%1</h3>").arg(request.name.toHtmlEscaped());
        // Version 1.2 with build 34 reads "1.2 (34)"; with an empty build, or with build 1.2, it
        // reads "1.2".
        const QString version = request.build.isEmpty() || request.build == request.version
                                    ? request.version
                                    : QStringLiteral("%1 (%2)").arg(request.version, request.build);
        text += QStringLiteral("<p>%1</p>").arg(version.toHtmlEscaped());
        if (!request.description.isEmpty())
            text += QStringLiteral("<p>%1</p>").arg(request.description.toHtmlEscaped());
        // The link's target is the encoded address and its visible text the address as given, each
        // escaped for the markup. An address that does not parse is left out.
        if (const QUrl site(request.website); site.isValid() && !request.website.isEmpty())
            text += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                        .arg(QString::fromUtf8(site.toEncoded()).toHtmlEscaped(),
                             request.website.toHtmlEscaped());
        if (!request.copyright.isEmpty())
            text +=
                QStringLiteral("<p><small>%1</small></p>").arg(request.copyright.toHtmlEscaped());
        m_about->setTextFormat(Qt::RichText);
        m_about->setTextInteractionFlags(Qt::TextBrowserInteraction);
        m_about->setText(text);
        bringToFront(*m_about);
    }

    void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
    QString chooseSaveFile(const SaveRequest& request) override {
        return QFileDialog::getSaveFileName(nullptr, request.caption, request.path, request.filter);
    }

    QString chooseOpenFile(const OpenRequest& request) override {
        return QFileDialog::getOpenFileName(nullptr, request.caption, request.path, request.filter);
    }

private:
    // Null until the first showAbout() and again once the box has deleted itself, which is how the
    // next call knows to build a new one; a raw pointer would be left dangling.
    QPointer<QMessageBox> m_about;
};

// Returns a reference to the pointer itself, so that setCurrent() can assign through it and
// current() reads the same slot.
Dialogs*& replacement() {
    static Dialogs* d = nullptr;
    return d;
}
} // namespace

// Decided on each call: a reference kept from before setCurrent() still leads to the earlier
// object.
Dialogs& Dialogs::current() {
    if (replacement())
        return *replacement();
    static WidgetDialogs real;
    return real;
}

void Dialogs::setCurrent(Dialogs* dialogs) {
    replacement() = dialogs;
}
