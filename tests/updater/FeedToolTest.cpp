// The publisher's tool, pomari-feed, as a separate process.

#include "updater/Feed.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An exit code of -1 means the tool did not end normally, so it matches neither success (0) nor a
// reported error (1).
struct ToolRun {
    int exitCode = -1;
    QString err;
};

ToolRun feedTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral(POMARI_FEED_TOOL), arguments);
    // A tool that reads without end is stopped here rather than by the test's time limit.
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        // Waits for the killed process to end before the QProcess is destroyed.
        tool.waitForFinished();
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is reported as -1.
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromLocal8Bit(tool.readAllStandardError())};
}

// /dev/zero never ends, so the tool can pass only by giving up once the limit is exceeded, not by
// reading everything and measuring it afterwards.
TEST(FeedTool, ReadsNoMoreThanAFileOfItsKindCanHold) {
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key"));
    ASSERT_EQ(feedTool({QStringLiteral("keygen"), key}).exitCode, 0);
    const QString feed = dir.filePath(QStringLiteral("feed.json"));
    {
        // The inner scope closes the file, which flushes it before the tool opens it.
        QFile f(feed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Still valid JSON, but 12 bytes over the limit, so size is the only ground for refusal.
        f.write(R"({"apps": []})" + QByteArray(maxFeedBytes, ' '));
    }
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("pubkey"), QStringLiteral("/dev/zero")},
         QStringLiteral("/dev/zero is larger than 64 bytes")},
        {{QStringLiteral("sign"), QStringLiteral("/dev/zero"), feed},
         QStringLiteral("/dev/zero is larger than 64 bytes")},
        {{QStringLiteral("sign"), key, QStringLiteral("/dev/zero")},
         QStringLiteral("/dev/zero is larger than 1048576 bytes")},
        {{QStringLiteral("sign"), key, feed},
         feed + QStringLiteral(" is larger than 1048576 bytes")},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ToolRun run = feedTool(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(message)) << run.err.toStdString();
    }
    // A refused signing must not leave a signature file behind.
    EXPECT_FALSE(QFile::exists(feed + QStringLiteral(".sig")));
}

} // namespace
