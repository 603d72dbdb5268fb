/*
 * Watches a folder through inotify and tallies events by file name; a failed setup leaves the
 * descriptor at -1, and count() then returns 0.
 */
#include "support/FileReplacements.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

FileReplacements::FileReplacements(const QString& folder)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                         IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileReplacements::~FileReplacements() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileReplacements::count(const char* fileName) {
    alignas(inotify_event) char buffer[4096];
    int replacements = 0;
    // The descriptor is non-blocking, so read() fails once the queue is drained and ends the loop.
    for (ssize_t n; m_fd >= 0 && (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0 && std::strcmp(event->name, fileName) == 0)
                ++replacements;
            // Records vary in length: len covers the name with its padding.
            p += sizeof(inotify_event) + event->len;
        }
    }
    return replacements;
}
