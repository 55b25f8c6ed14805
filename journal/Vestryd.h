#pragma once

#include "FileDescriptor.h"
#include "OVDeviceNodeJournalUpdater.h"

#include <QStringList>

#include <functional>
#include <optional>

// Takes the daemon's pid file and holds its lock (held receives it; the lock lasts while it is open).
// A file nobody holds is taken over (logged). False when another instance holds it or it cannot
// be opened, locked or written (both logged); exitStatus then receives the daemon's exit status:
// 0 for another instance, EX_CANTCREAT (73) for a failure, so that the service manager retries.
bool takePidFile(const QString& path, orvane::platform::FileDescriptor& held, int* exitStatus = nullptr);

// The daemon's start-up, run and exit; returns the exit status.
int vestrydMain(const QStringList& arguments, OVDeviceNodeJournalUpdater::SessionFactory sessionFactory = {});
