/*
 * Checks how SessionBus::find chooses a bus address from an address string, a runtime directory
 * and a user id. One temporary directory holds three candidates for that runtime directory, with a
 * listening socket, a plain file or nothing under the name bus, and a table of cases runs against
 * them. Each case compares the address found and the reason reported when there is none.
 */
#include "control/SessionBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A listening Unix socket at path, as a bus daemon leaves one.
class Listening {
public:
    // The strict size check leaves room for the terminating zero that address{} has already put
    // behind the copied name. If the socket cannot be made or the path is too long, m_ok stays
    // false, which the test asks through ok().
    explicit Listening(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 1) == 0;
    }
    ~Listening() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};
} // namespace

// Whatever the environment holds, no address that starts a bus is ever used, and the user's
// bus at the standard place is found where no address is set.
TEST(SessionBus, FindsTheUsersBusAndNeverAutolaunches) {
    QTemporaryDir dir;
    // A space and a percent sign, which an address must escape.
    const QString withBus = dir.filePath(QStringLiteral("run 100%"));
    const QString withFile = dir.filePath(QStringLiteral("file"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    for (const QString& d : {withBus, withFile, empty})
        ASSERT_TRUE(QDir().mkpath(d));
    const Listening bus(withBus + QStringLiteral("/bus"));
    ASSERT_TRUE(bus.ok());
    // Something exists at this place but it is no socket, so find has to report Missing::socket,
    // as for the empty directory.
    QFile file(withFile + QStringLiteral("/bus"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string busDir = QFile::encodeName(withBus).toStdString();
    const std::string fileDir = QFile::encodeName(withFile).toStdString();
    const std::string emptyDir = QFile::encodeName(empty).toStdString();
    const std::string found = "unix:path=" + SessionBus::escaped(busDir + "/bus");
    using M = SessionBus::Missing;

    // A null address or runtimeDir stands for an unset one. A usable address wins over the
    // directory, and one with nothing but autolaunch entries does not fall back to it:
    // "autolaunch:" with busDir still gives an empty address.
    const struct {
        const char* address;
        const std::string* runtimeDir;
        uid_t user;
        std::string expected;
        M missing;
    } cases[] = {
        {"unix:path=/a", &emptyDir, ::getuid(), "unix:path=/a", M::nothing},
        {"unix:path=/a;autolaunch:", &busDir, ::getuid(), "unix:path=/a", M::nothing},
        {"autolaunch:;tcp:host=localhost,port=1", &busDir, ::getuid(), "tcp:host=localhost,port=1",
         M::nothing},
        {nullptr, &busDir, ::getuid(), found, M::nothing},
        {"", &busDir, ::getuid(), found, M::nothing},
        // Found by someone else's bus at that place: not the user's session.
        {nullptr, &busDir, ::getuid() + 1, "", M::socket},
        {nullptr, &fileDir, ::getuid(), "", M::socket},
        {nullptr, &emptyDir, ::getuid(), "", M::socket},
        {nullptr, nullptr, ::getuid(), "", M::runtimeDir},
        {"autolaunch:", &busDir, ::getuid(), "", M::onlyAutolaunch},
        {"autolaunch:scope=*user;autolaunch:", nullptr, ::getuid(), "", M::onlyAutolaunch},
        {"disabled:", &busDir, ::getuid(), "", M::disabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "(unset)") + " in " +
                     (c.runtimeDir ? *c.runtimeDir : "(unset)"));
        const SessionBus::Found f =
            SessionBus::find(c.address, c.runtimeDir ? c.runtimeDir->c_str() : nullptr, c.user);
        EXPECT_EQ(f.address, c.expected);
        EXPECT_EQ(f.missing, c.missing);
        if (c.missing == M::socket) {
            EXPECT_EQ(f.place, *c.runtimeDir + "/bus");
        }
    }
    // The expected address was built with SessionBus::escaped itself, so the cases alone would
    // agree with a wrong escaping. The last 16 characters are therefore compared with a
    // written-out text.
    EXPECT_EQ(found.substr(found.size() - 16), "run%20100%25/bus");
}
