#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The conversation between the preferences application and its root helper: each message is a
// property-list dictionary. A request names its operation under "Verb" beside its arguments; a reply
// carries "Status" (0 = done), "Message" and "Value". On a stream every message is framed as a 4-byte
// big-endian length followed by that many bytes of XML property list.
namespace orvane::prefhelper {

// Request and reply keys.
inline constexpr const char* kVerb = "Verb";
inline constexpr const char* kPath = "Path";
inline constexpr const char* kSet = "Set";
inline constexpr const char* kRemove = "Remove";
inline constexpr const char* kFlag = "Flag";
inline constexpr const char* kStatus = "Status";
inline constexpr const char* kMessage = "Message";
inline constexpr const char* kValue = "Value";

// The verbs, each a row of the helper's table.
inline constexpr const char* kHello = "Hello";
inline constexpr const char* kReadDictionary = "ReadDictionary";
inline constexpr const char* kSetKeys = "SetKeys";
inline constexpr const char* kFixPermissions = "FixPermissions";
inline constexpr const char* kCheckFiles = "CheckFiles";
inline constexpr const char* kRunClient = "RunClient";
inline constexpr const char* kRunUpdater = "RunUpdater";
inline constexpr const char* kWriteVolumeList = "WriteVolumeList";
inline constexpr const char* kValidatePlugin = "ValidatePlugin";

// Largest message accepted in either direction.
inline constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;

// Reply statuses.
enum Status : int {
    kDone = 0,
    kBadRequest = 1,  // unknown verb, missing or malformed argument, oversized message
    kRefused = 2,     // the write rules forbid it
    kFailed = 3,      // allowed, but it did not work (nothing was changed)
    kUnavailable = 4, // no helper: the lock is closed or the helper ended
};

} // namespace orvane::prefhelper

struct HelperReply {
    int status = 0;
    QString message;
    QVariant value;

    bool ok() const { return status == orvane::prefhelper::kDone; }
    QVariantMap toPlist() const;
    static HelperReply fromPlist(const QVariantMap& plist);

    static HelperReply done(const QVariant& value = {}, const QString& message = {});
    static HelperReply failure(int status, const QString& message);
};

namespace orvane::prefhelper {

// A request with its verb and arguments.
QVariantMap request(const char* verb, const QVariantMap& arguments = {});

// XML property-list bytes of one message, or nothing when it holds a value no property list carries.
std::optional<QByteArray> encodeMessage(const QVariantMap& message);
// The dictionary in bytes; nothing (with a reason) when they are not a property-list dictionary.
std::optional<QVariantMap> decodeMessage(const QByteArray& bytes, QString* error = nullptr);

// The message with its 4-byte length in front.
std::optional<QByteArray> encodeFrame(const QVariantMap& message);

// Cuts frames from a byte stream fed in arbitrary pieces.
class FrameReader {
public:
    enum class State { NeedMore, Message, Broken };

    void append(const QByteArray& bytes) { buffer_.append(bytes); }
    // Message: *message holds the next message. Broken: the stream cannot be trusted any more
    // (oversized or undecodable frame); *error says why.
    State next(QVariantMap* message, QString* error);
    // The same one level down, for a reader that answers an undecodable message and reads on:
    // Message gives the next frame's bytes undecoded; only an oversized frame breaks the stream.
    State nextBody(QByteArray* body, QString* error);

private:
    QByteArray buffer_;
    bool broken_ = false;
};

} // namespace orvane::prefhelper
