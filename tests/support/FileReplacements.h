#pragma once

#include <QString>

// Counts how often a file in one folder is replaced (written in place or renamed over), from
// the kernel's own notifications, so a test sees the writes a crash could fall between.
class FileReplacements final {
public:
    explicit FileReplacements(const QString& folder);
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool isWatching() const { return m_fd >= 0; }
    // Replacements of the file of that name since the last call (or since construction).
    int count(const char* fileName);

private:
    int m_fd = -1;
};
