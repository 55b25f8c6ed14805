#pragma once

#include <QString>

#include <optional>

namespace orvane::platform {

// Which program a process id belongs to right now.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The program name of a live process (the kernel's command name, at most 15 characters);
    // nothing when no process has that id or it cannot be asked.
    virtual std::optional<QString> processName(qint64 pid) const = 0;
};

// The kernel's table: /proc/<pid>/comm.
class ProcProcessTable : public ProcessTable {
public:
    std::optional<QString> processName(qint64 pid) const override;
};

} // namespace orvane::platform
