// orvane-prefhelper: the preferences application's root helper. It answers fixed verbs only (see
// PrefHelper.cpp), one property-list dictionary per request.
//
//   --serve      framed requests on standard input until it ends, framed replies on standard output
//   --one-shot   one unframed request on standard input, one unframed reply on standard output
//   --root DIR   another install root; accepted only when root starts the helper directly
#include "HelperProtocol.h"
#include "Log.h"
#include "Paths.h"
#include "PrefHelper.h"
#include "SafeFiles.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace orvane::prefhelper;

namespace {

constexpr int kUsageStatus = 64;
constexpr int kRefusedStatus = 77;

// Reads exactly n bytes; false at the end of input or on an error.
bool readExactly(char* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read(STDIN_FILENO, buffer + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

QByteArray replyBytes(const HelperReply& reply)
{
    std::optional<QByteArray> bytes = encodeMessage(reply.toPlist());
    if (!bytes)
        bytes = encodeMessage(
            HelperReply::failure(kFailed, QStringLiteral("The reply cannot be encoded.")).toPlist());
    return bytes.value_or(QByteArray());
}

int serve(const HelperContext& context)
{
    for (;;) {
        unsigned char header[4];
        if (!readExactly(reinterpret_cast<char*>(header), 4))
            return 0; // the application closed the conversation
        const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) |
                               (quint32(header[2]) << 8) | quint32(header[3]);
        if (length > quint32(kMaxMessageBytes)) {
            orvane::log::error(QStringLiteral("Request of %1 bytes refused: larger than 4 MiB").arg(length));
            return kRefusedStatus; // the stream cannot be followed any further
        }
        QByteArray body(qsizetype(length), '\0');
        if (!readExactly(body.data(), length))
            return 0;
        QString error;
        const std::optional<QVariantMap> request = decodeMessage(body, &error);
        const HelperReply reply =
            request ? handleRequest(*request, context) : HelperReply::failure(kBadRequest, error);
        const QByteArray bytes = replyBytes(reply);
        QByteArray frame(4, '\0');
        const quint32 size = quint32(bytes.size());
        for (int i = 0; i < 4; ++i)
            frame[i] = char((size >> (24 - 8 * i)) & 0xff);
        if (!orvane::platform::writeAll(STDOUT_FILENO, frame + bytes))
            return 0;
    }
}

int oneShot(const HelperContext& context)
{
    QByteArray input;
    // An oversized request is read no further; decoding refuses it.
    if (!orvane::platform::readAll(STDIN_FILENO, input, kMaxMessageBytes) && errno != EFBIG)
        return EXIT_FAILURE;
    QString error;
    const std::optional<QVariantMap> request = decodeMessage(input, &error);
    const HelperReply reply =
        request ? handleRequest(*request, context) : HelperReply::failure(kBadRequest, error);
    orvane::platform::writeAll(STDOUT_FILENO, replyBytes(reply));
    return reply.ok() ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    orvane::log::setProgramName(QStringLiteral("orvane-prefhelper"));
    enum class Mode { None, Serve, OneShot } mode = Mode::None;
    QString root;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--serve") {
            mode = Mode::Serve;
        } else if (argument == "--one-shot") {
            mode = Mode::OneShot;
        } else if (argument == "--root" && i + 1 < argc) {
            root = QString::fromLocal8Bit(argv[++i]);
        } else {
            fprintf(stderr, "usage: orvane-prefhelper (--serve | --one-shot) [--root DIR]\n");
            return kUsageStatus;
        }
    }
    if (mode == Mode::None) {
        fprintf(stderr, "usage: orvane-prefhelper (--serve | --one-shot) [--root DIR]\n");
        return kUsageStatus;
    }
    if (!root.isEmpty()) {
        // Under pkexec the caller chose the arguments: only the compiled-in root is trusted.
        const bool directlyByRoot = getuid() == 0 && geteuid() == 0 && getenv("PKEXEC_UID") == nullptr;
        if (!directlyByRoot || !root.startsWith(QLatin1Char('/'))) {
            fprintf(stderr,
                    "orvane-prefhelper: --root is accepted only when root starts the helper directly\n");
            return kRefusedStatus;
        }
    }
    const HelperContext context = HelperContext::forInstallRoot(
        root.isEmpty() ? QString::fromLatin1(orvane::paths::kDefaultInstallRoot) : root);
    return mode == Mode::Serve ? serve(context) : oneShot(context);
}
