/*
 * Drives one input through the helper's whole path, from decoding over dispatch to encoding the
 * reply, and then through the frame reader, against a throwaway install tree. The constructor aims
 * a HelperContext at a temporary directory and replaces the interpreter variable, which is shared
 * by the whole process until the destructor puts it back. Each run rebuilds the tree before
 * anything else, so files changed by one input do not influence the next.
 */
#include "HelperFuzzBed.h"

#include "HelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace orvane::prefhelper::fuzzing {

namespace {

const QByteArray kSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>Client_Version</key>
	<string>1.2.7</string>
	<key>PluginsDisabled</key>
	<array><string>probe</string></array>
</dict>
</plist>
)";

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Installed paths in a request lead into the temporary layout instead.
QVariant relocated(const QVariant& value, const HelperContext& context, int depth = 0)
{
    // The input decides how deeply values nest, so the recursion is bounded; a value below 64
    // levels is returned unchanged.
    if (depth > 64)
        return value;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        const std::pair<QString, QString> moves[] = {
            {QStringLiteral("/Library/Orvane"), context.installRoot},
            {QStringLiteral("/etc/orvane"), QFileInfo(context.automountFile).path()},
            {QStringLiteral("/root"), context.rootHome},
        };
        // A prefix counts only at a path boundary: with the layout under T,
        // "/Library/Orvane/Plugins" becomes "T/Library/Orvane/Plugins", while "/Library/OrvaneX"
        // stays as it is.
        for (const auto& [installed, here] : moves)
            if (text == installed || text.startsWith(installed + QLatin1Char('/')))
                return here + text.mid(installed.size());
        return value;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        // Only values are moved; a key that looks like a path keeps its text.
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = relocated(it.value(), context, depth + 1);
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = relocated(item, context, depth + 1);
        return list;
    }
    return value;
}

// A memory-backed folder where there is one: the verbs sync every file they write.
QString temporaryTemplate()
{
    const QString shared = QStringLiteral("/dev/shm");
    return QFileInfo(shared).isDir() && QFileInfo(shared).isWritable()
               ? shared + QStringLiteral("/orvane-helper-fuzz-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/orvane-helper-fuzz-XXXXXX");
}

} // namespace

// The old interpreter setting is read in the initializer list, before the body overwrites it.
HelperFuzzBed::HelperFuzzBed() : dir_(temporaryTemplate()), savedInterpreter_(qgetenv("ORVANE_PYTHON"))
{
    context_ = HelperContext::forInstallRoot(dir_.path() + QStringLiteral("/Library/Orvane"));
    context_.rootHome = dir_.path() + QStringLiteral("/root");
    // Files made here belong to the user running the bed, so that user takes the trusted role;
    // with root expected, an unprivileged run could stop at the ownership checks.
    context_.trustedOwner = geteuid();
    context_.trustedGroup = getegid();
    context_.pluginValidationLimit = std::chrono::milliseconds(200);
    // An interpreter that exists, so the run verbs go as far as their checks; the layout has no
    // scripts for them, so nothing is ever started.
    qputenv("ORVANE_PYTHON", "/bin/true");
    resetLayout();
}

HelperFuzzBed::~HelperFuzzBed()
{
    // A null value means the variable was not set at all; writing it back would leave it set but
    // empty.
    if (savedInterpreter_.isNull())
        qunsetenv("ORVANE_PYTHON");
    else
        qputenv("ORVANE_PYTHON", savedInterpreter_);
}

void HelperFuzzBed::resetLayout()
{
    // Removal comes before creation, so files a verb left in an earlier run disappear too.
    for (const QString& folder :
         {context_.installRoot, context_.rootHome, QFileInfo(context_.automountFile).path()})
        QDir(folder).removeRecursively();
    // The empty entry stands for the install root itself.
    for (const char* sub :
         {"", "/PluginSupport", "/Plugins", "/Utilities/UpdaterSupport", "/ClientData/LocalInfo"})
        QDir().mkpath(context_.installRoot + QLatin1String(sub));
    QDir().mkpath(context_.rootHome);
    QDir().mkpath(QFileInfo(context_.automountFile).path());
    write(context_.installRoot + QStringLiteral("/ClientSettings.plist"), kSettings);
    write(context_.installRoot + QStringLiteral("/PluginSupport/tessock_settings.plist"),
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    write(context_.installRoot + QStringLiteral("/Utilities/UpdaterSupport/UpdateStatus.plist"), "garbage");
}

std::optional<HelperReply> HelperFuzzBed::run(const QByteArray& input)
{
    resetLayout();
    QString error;
    std::optional<HelperReply> reply;
    if (const std::optional<QVariantMap> request = decodeMessage(input, &error)) {
        reply = handleRequest(relocated(*request, context_).toMap(), context_);
        (void)encodeMessage(reply->toPlist());
    }
    FrameReader frames;
    frames.append(input);
    QVariantMap message;
    // These messages are only cut and decoded, never dispatched, so their paths need no
    // relocation. An input starting with "<?xm" gives the length 0x3C3F786D, about a billion, and
    // ends the loop at once as Broken; a frame stream yields at most 16 messages.
    for (int i = 0; i < 16 && frames.next(&message, &error) == FrameReader::State::Message; ++i) {
    }
    return reply;
}

} // namespace orvane::prefhelper::fuzzing
