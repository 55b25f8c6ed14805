#include "PluginDeclarations.h"

#include "FileStamp.h"
#include "PluginDescriptor.h"
#include "PluginValidation.h"
#include "PropertyList.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

using orvane::platform::FileStamp;

// What one descriptor declares, as far as it has been asked for.
struct Declared {
    FileStamp stamp;
    std::optional<QStringList> storage;   // every valid option's settings file
    std::optional<QStringList> passwords; // those of the password fields
};

// The declarations of the descriptors seen last, by path: a descriptor whose stamp is what it was
// is not read again. Every unlock and every write of the helper asks, and a descriptor may hold
// megabytes of options.
QMutex cacheLock;
QHash<QString, Declared> cache;

// A stamp taken this close to the file's last change may be the stamp of a later change as well:
// the kernel's file times advance in ticks, and a file rewritten in place within one tick keeps its
// time (and perhaps its size). Such a file is read again next time.
constexpr qint64 kSettledNs = 1'000'000'000;

bool settled(const FileStamp& stamp, qint64 readAtNs)
{
    return stamp.mtimeNs < readAtNs - kSettledNs;
}

// The five references XML predefines stand for "&", "<", ">", '"' and "'" only.
bool predefinedReference(std::string_view rest)
{
    for (const std::string_view name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (rest.substr(0, name.size()) == name)
            return true;
    return false;
}

// Searches that skip ahead: descriptors may hold megabytes.
bool holds(std::string_view bytes, std::string_view text)
{
    return std::search(bytes.begin(), bytes.end(),
                       std::boyer_moore_horspool_searcher(text.begin(), text.end())) != bytes.end();
}

// Each place where c stands, in order, until visit returns true; true then.
template <typename Visit> bool anyAt(std::string_view bytes, char c, Visit visit)
{
    for (size_t at = bytes.find(c); at != std::string_view::npos; at = bytes.find(c, at + 1))
        if (visit(at))
            return true;
    return false;
}

// Whether the document may hold the ASCII text anywhere in a string once parsed. Binary strings are
// stored as they are, in ASCII or big-endian UTF-16; XML text is as it stands except where a
// character or entity reference, a comment, a CDATA section or a processing instruction encodes or
// breaks it. Anything else (another encoding the parser may know) may hold it.
bool mayHoldText(const QByteArray& document, std::string_view text)
{
    const std::string_view bytes(document.constData(), size_t(document.size()));
    if (text.empty() || holds(bytes, text))
        return true;
    if (bytes.substr(0, 8) == "bplist00") {
        std::string wide;
        for (const char c : text) {
            wide.push_back('\0');
            wide.push_back(c);
        }
        return holds(bytes, wide);
    }
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || bytes[first] != '<')
        return true;
    const bool markup = anyAt(bytes, '<', [&](size_t at) {
        const std::string_view rest = bytes.substr(at);
        return rest.substr(0, 4) == "<!--" || rest.substr(0, 3) == "<![" ||
               (rest.substr(0, 2) == "<?" && at != first);
    });
    return markup || anyAt(bytes, '&', [&](size_t at) { return !predefinedReference(bytes.substr(at)); });
}

std::string_view kindName(orvane::prefpane::OptionKind kind)
{
    for (const orvane::prefpane::OptionKindName& entry : orvane::prefpane::kOptionKinds)
        if (entry.kind == kind)
            return entry.name;
    return {};
}

// Reads the descriptor's declarations into entry: only what is asked for when a cheaper look
// answers it. False when the descriptor cannot be read as a dictionary.
bool readDeclarations(const QString& descriptor, bool passwordsOnly, Declared& entry)
{
    using namespace orvane::prefpane;
    QString error;
    const std::optional<QByteArray> bytes =
        orvane::platform::readRegularFile(descriptor, orvane::plist::kMaxFileBytes, &error);
    if (!bytes)
        return false;
    // A descriptor that cannot name the kind declares no password field; whatever else it declares
    // is read when it is asked for.
    if (passwordsOnly && !mayHoldText(*bytes, kindName(OptionKind::PasswordField))) {
        entry.passwords = QStringList();
        return true;
    }
    const orvane::plist::ReadResult read = orvane::plist::readBytes(*bytes);
    if (!read.ok() || read.value.typeId() != QMetaType::QVariantMap)
        return false;
    QStringList storage;
    QStringList passwords;
    for (const PluginOption& option : validOptions(read.value.toMap())) {
        // Settings files are property lists: a descriptor cannot point the helper at any other file.
        const QString path = QDir::cleanPath(option.storagePath);
        if (!QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(".plist")))
            continue;
        if (!storage.contains(path))
            storage.append(path);
        if (option.kind == OptionKind::PasswordField && !passwords.contains(path))
            passwords.append(path);
    }
    entry.storage = storage;
    entry.passwords = passwords;
    return true;
}

// The options of every descriptor root trusts: regular files owned by the trusted owner, in folders
// only it can write, below "<root>/Plugins".
QStringList declaredPaths(const HelperContext& context, bool passwordsOnly)
{
    using namespace orvane::prefpane;
    const QString folder = QDir::cleanPath(context.installRoot + QStringLiteral("/Plugins"));
    QStringList paths;
    QSet<QString> seen;
    QMutexLocker locked(&cacheLock);
    for (const QString& relative : descriptorFiles(folder)) {
        const QString descriptor = folder + QLatin1Char('/') + relative;
        // Trust is decided afresh every time: it depends on the folders as much as on the file.
        if (!isTrustedPath(descriptor, folder, context.trustedOwner))
            continue;
        seen.insert(descriptor);
        const qint64 readAtNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
        const std::optional<FileStamp> stamp = orvane::platform::fileStamp(descriptor);
        if (!stamp) {
            cache.remove(descriptor);
            continue;
        }
        auto cached = cache.find(descriptor);
        if (cached == cache.end() || cached->stamp != *stamp || !settled(*stamp, readAtNs))
            cached = cache.insert(descriptor, Declared{*stamp, {}, {}});
        std::optional<QStringList>& wanted = passwordsOnly ? cached->passwords : cached->storage;
        if (!wanted && !readDeclarations(descriptor, passwordsOnly, *cached)) {
            cache.erase(cached);
            continue;
        }
        for (const QString& path : *wanted)
            if (!paths.contains(path))
                paths.append(path);
    }
    // Descriptors gone from the folder are forgotten.
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = cache.begin(); it != cache.end();)
        it = it.key().startsWith(prefix) && !seen.contains(it.key()) ? cache.erase(it) : std::next(it);
    return paths;
}

} // namespace

QStringList declaredPluginStoragePaths(const HelperContext& context)
{
    return declaredPaths(context, false);
}

QStringList declaredPasswordStoragePaths(const HelperContext& context)
{
    return declaredPaths(context, true);
}
