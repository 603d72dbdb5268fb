#pragma once

class QCoreApplication;

// Ends the event loop as Quit does when the session ends the program (SIGTERM at logout,
// SIGHUP, SIGINT from a terminal), so that what Pomari holds of the desktop is given back.
namespace QuitSignals {
void quitApplicationOn(QCoreApplication& app);
} // namespace QuitSignals
