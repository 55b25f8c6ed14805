/*
 * Turns requests and replies into property-list dictionaries, those into XML bytes and
 * length-prefixed frames, and back again. A sender's encodeFrame builds on encodeMessage; a
 * receiver appends stream pieces to a FrameReader, whose next lets nextBody cut a frame and
 * decodeMessage parse it. The size limit applies on encoding, on decoding and to a frame's
 * announced length. A reader that breaks stays broken, as next and nextBody share the flag.
 */
#include "HelperProtocol.h"

#include "PropertyList.h"

#include <QtEndian>

using namespace orvane::prefhelper;

QVariantMap HelperReply::toPlist() const
{
    QVariantMap plist{{QLatin1String(kStatus), qint64(status)}, {QLatin1String(kMessage), message}};
    // An invalid value is left out, and fromPlist then yields an invalid QVariant again.
    if (value.isValid())
        plist.insert(QLatin1String(kValue), value);
    return plist;
}

HelperReply HelperReply::fromPlist(const QVariantMap& plist)
{
    HelperReply reply;
    const QVariant status = plist.value(QLatin1String(kStatus));
    bool numeric = false;
    reply.status = status.toInt(&numeric);
    // toInt would also accept the string "0", so the type is checked as well; otherwise text could
    // pass as kDone.
    if (!status.isValid() || !numeric || status.typeId() == QMetaType::QString) {
        reply.status = kBadRequest;
        reply.message = QStringLiteral("The helper's reply carries no status.");
        return reply;
    }
    reply.message = plist.value(QLatin1String(kMessage)).toString();
    reply.value = plist.value(QLatin1String(kValue));
    return reply;
}

HelperReply HelperReply::done(const QVariant& value, const QString& message)
{
    return HelperReply{kDone, message, value};
}

HelperReply HelperReply::failure(int status, const QString& message)
{
    return HelperReply{status, message, {}};
}

namespace orvane::prefhelper {

QVariantMap request(const char* verb, const QVariantMap& arguments)
{
    QVariantMap message = arguments;
    // Inserted last, so a "Verb" among the arguments is replaced by the one named here.
    message.insert(QLatin1String(kVerb), QString::fromLatin1(verb));
    return message;
}

std::optional<QByteArray> encodeMessage(const QVariantMap& message)
{
    std::optional<QByteArray> bytes = plist::toXml(message);
    if (bytes && bytes->size() > kMaxMessageBytes)
        return std::nullopt;
    return bytes;
}

std::optional<QVariantMap> decodeMessage(const QByteArray& bytes, QString* error)
{
    if (bytes.size() > kMaxMessageBytes) {
        if (error)
            *error = QStringLiteral("message larger than 4 MiB");
        return std::nullopt;
    }
    const plist::ReadResult read = plist::readBytes(bytes);
    if (!read.ok() || read.value.typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = read.ok() ? QStringLiteral("message is not a dictionary") : read.message;
        return std::nullopt;
    }
    return read.value.toMap();
}

std::optional<QByteArray> encodeFrame(const QVariantMap& message)
{
    const std::optional<QByteArray> body = encodeMessage(message);
    if (!body)
        return std::nullopt;
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body->size()), frame.data());
    frame.append(*body);
    return frame;
}

FrameReader::State FrameReader::nextBody(QByteArray* body, QString* error)
{
    if (broken_)
        return State::Broken;
    if (buffer_.size() < 4)
        return State::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    // Tested on the announced length, so the reader does not wait for a body it would refuse.
    if (length > quint32(kMaxMessageBytes)) {
        broken_ = true;
        if (error)
            *error = QStringLiteral("frame of %1 bytes is larger than 4 MiB").arg(length);
        return State::Broken;
    }
    // With a length of 10, 13 buffered bytes are too few and 14 are enough; nothing is consumed
    // before that.
    if (quint64(buffer_.size()) < 4 + quint64(length))
        return State::NeedMore;
    *body = buffer_.mid(4, length);
    // Bytes after this frame stay buffered, so one append may yield several messages, one per
    // call.
    buffer_.remove(0, 4 + qsizetype(length));
    return State::Message;
}

FrameReader::State FrameReader::next(QVariantMap* message, QString* error)
{
    QByteArray body;
    const State state = nextBody(&body, error);
    if (state != State::Message)
        return state;
    std::optional<QVariantMap> decoded = decodeMessage(body, error);
    if (!decoded) {
        broken_ = true;
        return State::Broken;
    }
    *message = std::move(*decoded);
    return State::Message;
}

} // namespace orvane::prefhelper
