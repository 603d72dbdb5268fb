#include "updater/Updater.h"

UpdateChecker& UpdateChecker::shared() {
    static UpdateChecker* instance = new UpdateChecker;
    return *instance;
}

void UpdateChecker::start() {}

void UpdateMenu::addItems(QMenu*) {}
