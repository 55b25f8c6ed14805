#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>

// Files of the operating system that the programs read, in the order they are tried.
namespace orvane::platform {

// The kernel's log as the system keeps it in a file: the first readable of these. ORVANE_KERNEL_LOG
// names another file (tests, unusual layouts).
QStringList kernelLogCandidates();

// Which file a name led to: the same device and inode is the same file, whatever its name now.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> fileIdentity(FILE* file);
std::optional<FileIdentity> fileIdentity(const QString& path);

} // namespace orvane::platform
