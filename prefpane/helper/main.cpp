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
#include <unistd.h>

using namespace orvane::prefhelper;

namespace {

constexpr int kUsageStatus = 64;
constexpr int kRefusedStatus = 77;

// The reply's bytes, framed or not; a reply that cannot be encoded becomes a failure that can.
QByteArray replyBytes(const HelperReply& reply, bool framed)
{
    const auto encode = [framed](const QVariantMap& message) {
        return framed ? encodeFrame(message) : encodeMessage(message);
    };
    std::optional<QByteArray> bytes = encode(reply.toPlist());
    if (!bytes)
        bytes =
            encode(HelperReply::failure(kFailed, QStringLiteral("The reply cannot be encoded.")).toPlist());
    return bytes.value_or(QByteArray());
}

HelperReply answer(const QByteArray& body, const HelperContext& context)
{
    QString error;
    const std::optional<QVariantMap> request = decodeMessage(body, &error);
    return request ? handleRequest(*request, context) : HelperReply::failure(kBadRequest, error);
}

// Framed requests, cut by the same reader the application uses for the replies: an undecodable
// request is answered and the conversation goes on; an oversized one ends it, as its end cannot be
// found.
int serve(const HelperContext& context)
{
    FrameReader reader;
    QByteArray chunk(64 * 1024, '\0');
    for (;;) {
        QByteArray body;
        QString error;
        const FrameReader::State state = reader.nextBody(&body, &error);
        if (state == FrameReader::State::Broken) {
            orvane::log::error(QStringLiteral("Request refused: %1").arg(error));
            return kRefusedStatus; // the stream cannot be followed any further
        }
        if (state == FrameReader::State::NeedMore) {
            const ssize_t got = read(STDIN_FILENO, chunk.data(), size_t(chunk.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return 0; // the application closed the conversation
            reader.append(chunk.left(qsizetype(got)));
            continue;
        }
        if (!orvane::platform::writeAll(STDOUT_FILENO, replyBytes(answer(body, context), true)))
            return 0;
    }
}

int oneShot(const HelperContext& context)
{
    QByteArray input;
    // An oversized request is read no further; decoding refuses it.
    if (!orvane::platform::readAll(STDIN_FILENO, input, kMaxMessageBytes) && errno != EFBIG)
        return EXIT_FAILURE;
    const HelperReply reply = answer(input, context);
    orvane::platform::writeAll(STDOUT_FILENO, replyBytes(reply, false));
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
