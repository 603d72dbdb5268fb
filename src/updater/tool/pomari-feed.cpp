// pomari-feed: the publisher's side of the update feed. Makes the Ed25519 signing key, prints
// the public key in the form the "PomUpdatePublicKey" setting takes, and signs and verifies
// feed documents. Nothing here is part of the application.

#include "updater/Feed.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Goes to stdout, followed by the help text, when --help asks for it. For a command line that
// matches no command it goes to stderr alone, with exit status 2.
const char* const usage = "usage:\n"
                          "  pomari-feed keygen <secret-key-file>\n"
                          "  pomari-feed pubkey <secret-key-file>\n"
                          "  pomari-feed sign <secret-key-file> <feed.json>\n"
                          "  pomari-feed verify <public-key-base64> <feed.json>\n"
                          "  pomari-feed --help | --version\n";

const char* const help =
    "\n"
    "Makes the signing key of Pomari's update feed and signs the feed.\n"
    "\n"
    "  keygen   make a new Ed25519 signing key, write its secret to a new file (mode 0600)\n"
    "           and print the public key in Base64\n"
    "  pubkey   print the Base64 public key of a secret key file\n"
    "  sign     check that the feed can be read and write its signature to <feed.json>.sig\n"
    "  verify   check <feed.json>.sig against the feed with a Base64 public key\n";

// Results go to stdout and failures to stderr, so the output of keygen or pubkey can be piped on
// without an error message mixed into the key.
void print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

// Returns the exit status, so a command can report and leave in one statement. Status 1 means that
// a command was understood but failed.
int failure(const QString& reason) {
    std::fputs(("pomari-feed: " + reason + u'\n').toLocal8Bit().constData(), stderr);
    return 1;
}

QString argument(const char* text) {
    return QString::fromLocal8Bit(text);
}

// Wipes the secret key from memory when it goes out of scope.
class SecretKey {
public:
    SecretKey() = default;
    // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
    // go away.
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
    // Not copyable, so a key stays in the one object that wipes it; functions take it by
    // reference.
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // libsodium's layout for an Ed25519 secret key: 64 bytes, the 32-byte seed followed by the
    // 32-byte public key. readSecretKey and publicKeyText both rely on it.
    unsigned char bytes[crypto_sign_SECRETKEYBYTES] = {};
};

// Standard Base64 with padding: a 32-byte public key becomes 44 characters and a 64-byte signature
// 88.
QString base64(const unsigned char* data, std::size_t size) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64());
}

// Reads at most maxBytes: a path may name something without end, such as /dev/zero.
std::optional<QByteArray> readFile(const QString& path, qsizetype maxBytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte more than allowed is asked for, to tell a file of exactly maxBytes from a longer
    // one. With a limit of 64, a 64-byte file gives 64 bytes and passes; a longer one gives 65 and
    // is refused below.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > maxBytes) {
        // The file may hold a secret, since readSecretKey reads through here too, so the bytes are
        // cleared before they are given up.
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return std::nullopt;
    }
    return bytes;
}

// Reads a key file written by keygen and checks that its two halves belong together.
bool readSecretKey(const QString& path, SecretKey& key, QString& error) {
    // With the key's own size as the limit, readFile already refuses a longer file; the size check
    // below is left to catch a shorter one.
    auto bytes = readFile(path, qsizetype{crypto_sign_SECRETKEYBYTES}, error);
    if (!bytes)
        return false;
    const bool rightSize = bytes->size() == qsizetype{crypto_sign_SECRETKEYBYTES};
    if (rightSize)
        std::memcpy(key.bytes, bytes->constData(), sizeof key.bytes);
    // Wiped before the size is judged, so the buffer is cleared on the failing path as well.
    sodium_memzero(bytes->data(), static_cast<std::size_t>(bytes->size()));
    if (!rightSize) {
        error = QStringLiteral("%1 is not a secret key file (it must hold exactly %2 bytes)")
                    .arg(path)
                    .arg(crypto_sign_SECRETKEYBYTES);
        return false;
    }
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    SecretKey rebuilt;
    // The seed alone determines the whole key pair, so the key is made again from it and all 64
    // bytes are compared. A changed seed yields another public half, and a changed public half
    // differs from the rebuilt one, so damage to either half shows.
    crypto_sign_ed25519_sk_to_seed(seed, key.bytes);
    crypto_sign_seed_keypair(publicKey, rebuilt.bytes, seed);
    sodium_memzero(seed, sizeof seed);
    if (sodium_memcmp(rebuilt.bytes, key.bytes, sizeof key.bytes) != 0) {
        error = QStringLiteral("%1 is damaged: its public half does not match its seed").arg(path);
        return false;
    }
    return true;
}

QString publicKeyText(const SecretKey& key) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // Copies the public half stored in the secret key and computes nothing, so the result is right
    // only for a key whose halves match, as readSecretKey checks.
    crypto_sign_ed25519_sk_to_pk(publicKey, key.bytes);
    return base64(publicKey, sizeof publicKey);
}

int keygen(const QString& path) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    SecretKey key;
    crypto_sign_keypair(publicKey, key.bytes);
    // Created here with owner-only access, and never over an existing key.
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the call fail if the name exists in any form, even as a dangling symbolic link.
    // The umask can narrow mode 0600 but not widen it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(QStringLiteral("cannot create %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const ssize_t written = ::write(fd, key.bytes, sizeof key.bytes);
    const int writeError = errno;
    // The public key is printed only after the secret has been flushed to disk, so nobody
    // publishes a key whose secret was lost in a crash.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // A short write counts as a failure too. The file is removed, because a partial one would be
    // useless as a key and would make the next keygen for this path fail on O_EXCL.
    if (written != static_cast<ssize_t>(sizeof key.bytes) || !synced) {
        ::unlink(name.constData());
        return failure(QStringLiteral("cannot write %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(writeError))));
    }
    print(base64(publicKey, sizeof publicKey) + u'\n');
    return 0;
}

int pubkey(const QString& keyPath) {
    SecretKey key;
    QString error;
    if (!readSecretKey(keyPath, key, error))
        return failure(error);
    print(publicKeyText(key) + u'\n');
    return 0;
}

int sign(const QString& keyPath, const QString& feedPath) {
    SecretKey key;
    QString error;
    if (!readSecretKey(keyPath, key, error))
        return failure(error);
    // The application reads no more than maxFeedBytes of a feed; a longer one is never signed.
    const auto feed = readFile(feedPath, maxFeedBytes, error);
    if (!feed)
        return failure(error);
    // A feed the application cannot read would be rejected by every client after it is
    // published; refuse it here.
    if (!decodeFeed(*feed, &error))
        return failure(QStringLiteral("%1: %2").arg(feedPath, error));

    unsigned char signature[crypto_sign_BYTES];
    // Signs the exact bytes of the file, not the decoded feed, so any later edit, even to white
    // space, invalidates the signature. The length output is not needed: an Ed25519 signature
    // always has crypto_sign_BYTES bytes.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(feed->data()),
                         static_cast<unsigned long long>(feed->size()), key.bytes);

    const QString signaturePath = feedPath + QStringLiteral(".sig");
    // QSaveFile writes to a temporary file and puts it in place on commit, so an earlier signature
    // survives a failure here.
    QSaveFile out(signaturePath);
    if (!out.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("cannot write %1: %2").arg(signaturePath, out.errorString()));
    // The result needs no check of its own: after a failed write, commit returns false.
    out.write(base64(signature, sizeof signature).toLatin1() + '\n');
    if (!out.commit())
        return failure(QStringLiteral("cannot write %1: %2").arg(signaturePath, out.errorString()));
    print(QStringLiteral("signed %1 into %2\n").arg(feedPath, signaturePath));
    return 0;
}

int verify(const QString& publicKeyBase64, const QString& feedPath) {
    // The argument is wrapped as a JSON value to go through the same parsing as the setting, so a
    // key accepted here has the form the setting takes.
    const auto key = publicKeyFromSetting(QJsonValue(publicKeyBase64));
    if (!key)
        return failure(QStringLiteral("not a public key: the Base64 text of a valid 32-byte "
                                      "Ed25519 key is expected"));
    QString error;
    const auto feed = readFile(feedPath, maxFeedBytes, error);
    if (!feed)
        return failure(error);
    const QString signaturePath = feedPath + QStringLiteral(".sig");
    const auto signature = readFile(signaturePath, maxSignatureBytes, error);
    if (!signature)
        return failure(error);
    // The signature is checked over the raw bytes first; a feed that fails it is never decoded.
    if (!verifySignatureFile(*signature, *feed, *key))
        return failure(
            QStringLiteral("%1 does not verify %2 with this key").arg(signaturePath, feedPath));
    const auto decoded = decodeFeed(*feed, &error);
    if (!decoded)
        return failure(QStringLiteral("%1 is signed, but %2").arg(feedPath, error));
    print(QStringLiteral("%1: the signature is good and the feed lists %2 application(s)\n")
              .arg(feedPath)
              .arg(decoded->apps.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before any other libsodium call. It returns 0 the first time, 1 if already
    // initialised and a negative number on failure.
    if (sodium_init() < 0)
        return failure(QStringLiteral("libsodium cannot be initialised"));
    // Without arguments the command is empty, matches nothing below and ends at the usage text.
    // Each match also tests argc, so a missing or extra argument ends there as well.
    const QString command = argc > 1 ? argument(argv[1]) : QString();
    if ((command == u"--help" || command == u"-h") && argc == 2) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return 0;
    }
    if (command == u"--version" && argc == 2) {
        std::fputs("pomari-feed " POMARI_VERSION "\n", stdout);
        return 0;
    }
    if (command == u"keygen" && argc == 3)
        return keygen(argument(argv[2]));
    if (command == u"pubkey" && argc == 3)
        return pubkey(argument(argv[2]));
    if (command == u"sign" && argc == 4)
        return sign(argument(argv[2]), argument(argv[3]));
    if (command == u"verify" && argc == 4)
        return verify(argument(argv[2]), argument(argv[3]));
    std::fputs(usage, stderr);
    return 2;
}
