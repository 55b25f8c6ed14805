#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

// The trusted-folder rule of every program that acts as root: a file is only as safe as the folders
// leading to it, since whoever can change one of them can swap what lies below. A folder is trusted
// when it is no symbolic link, belongs to root (or to the one other owner a caller trusts, such as a
// test's own user) and cannot be written by its group or others. Folders that are neither the
// program's top folder (the install root, root's home, the system settings folder) nor inside it may
// instead be root's sticky folders, such as /tmp: others may add entries there but not replace or
// remove root's.
namespace orvane::platform {

struct FolderTrust {
    uid_t owner = 0; // trusted besides root
    QString top;     // where the program's own tree begins (see above); empty: the strict rule everywhere

    // Trusting the user the process runs as (root, for a root program).
    static FolderTrust ofThisProcess(const QString& top) { return {::geteuid(), top}; }
};

struct TrustedFolder {
    FileDescriptor fd; // the folder itself (O_PATH), when every folder on the way is trusted
    QString path;      // the cleaned path asked for
    QString refusal;   // why not: names the first folder another user could change
    QString missing;   // or the first folder on the way that does not exist (then no refusal)
    bool ok() const { return fd.valid(); }
};

// Walks from "/" down to folder one component at a time, each opened relative to the one above
// with O_DIRECTORY|O_NOFOLLOW and checked through its descriptor before the next is opened, so
// nothing can be swapped in between the check and the use. folder must be absolute.
TrustedFolder openTrustedFolder(const QString& folder, const FolderTrust& trust);

// The same walk for a folder root is about to write a file in, making the folders that are missing
// on the way with made's mode and owner. Each is made in the folder above it through that folder's
// descriptor (mkdirat) and opened relative to it without following a link, so a link planted where a
// folder is to be made is never followed and no folder is looked up by its path after its check.
struct NewFolder {
    mode_t mode = 0755;
    uid_t owner = 0;
    gid_t group = 0;
    // Called with a folder's path just before it is made (tests plant there what another user
    // racing the walk could).
    std::function<void(const QString&)> beforeMaking = {};
};
TrustedFolder openOrMakeTrustedFolder(const QString& folder, const FolderTrust& trust, const NewFolder& made);

// The same rule for a folder root is about to create things in: empty when every folder on the
// way that exists is trusted, else the refusal (what root creates below a trusted folder is its own).
QString untrustedFolder(const QString& folder, const FolderTrust& trust);

// One entry of a trusted folder, opened without following a link (and without blocking on a FIFO).
struct FolderEntry {
    QString path;
    FileDescriptor fd; // read-only, close-on-exec; invalid for a link or when it cannot be opened
    bool isSymlink = false;
    bool isRegular = false;
    qint64 size = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;     // permission bits only
    int errorNumber = 0; // errno when it could not be opened
    QString error;       // why it could not be opened
};

// The names in a trusted folder, sorted, "." and ".." left out; nothing when it cannot be listed.
std::optional<QStringList> entryNames(const TrustedFolder& folder, QString* error = nullptr);

FolderEntry openEntry(const TrustedFolder& folder, const QString& name);

// Sets an opened file's permission bits.
bool setMode(const FolderEntry& entry, mode_t mode, QString* error);

// An opened file's bytes from its start, at most maxBytes.
std::optional<QByteArray> readEntry(const FolderEntry& entry, qint64 maxBytes, QString* error);

// A file root is about to hand to an interpreter: every folder to it trusted, and the file itself a
// regular file (no link) that belongs to root (or trust.owner) and that neither group nor others may
// write. The descriptor is read-only and close-on-exec; the interpreter is given it as /dev/fd/N,
// never the path, so what was checked is what runs.
struct TrustedProgram {
    FileDescriptor fd;
    QString refusal; // names the folder or file that failed
    bool ok() const { return fd.valid(); }
};
TrustedProgram openTrustedProgram(const QString& path, const FolderTrust& trust);

// The name under which a process started with this descriptor (not close-on-exec for it) reads it.
QString descriptorPath(int fd);

} // namespace orvane::platform
