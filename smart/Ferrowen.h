#pragma once

#include <QStringList>
#include <QVariantMap>

namespace orvane::platform {
class ChildRunner;
class DiskInventory;
} // namespace orvane::platform
class BRSMARTDrive;

// The command-line tool: reads the arguments, finds and judges the drives, writes SmartStatus.plist.
struct FerrowenEnvironment {
    orvane::platform::ChildRunner* runner = nullptr;
    const orvane::platform::DiskInventory* inventory = nullptr;
};

// The health word of a drive that was found but could not be checked (smartctl hung, flooded,
// printed bytes that are not text, was killed or could not be started), beside "PASSED", "FAILING",
// "FAILED", "UNKNOWN" and "UNSUPPORTED".
inline constexpr const char* kHealthCouldNotCheck = "UNREADABLE";

// The whole run; returns the exit status. arguments include the program name.
int ferrowenMain(const QStringList& arguments, const FerrowenEnvironment& environment);

// The status-file entry of one judged drive. model is the machine's model identifier (nothing
// when it cannot be read); journal is the disk journal's dictionary.
QVariantMap statusEntry(const BRSMARTDrive& drive, const std::optional<QString>& model,
                        const QVariantMap& journal);

// The version banner's lines.
QStringList versionBanner();

// "[%s] [SMART] [%d] %s": local time with milliseconds, process id, message with its line feed.
QByteArray formatSmartLogLine(const QString& message);
