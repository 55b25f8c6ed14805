#pragma once

#include "OVDeviceNodeJournalUpdater.h"

#include <QStringList>

#include <functional>
#include <optional>

// Takes the daemon's pid file and holds its lock (fd receives it; the lock lasts while fd is open).
// A file nobody holds is taken over (logged). False when another instance holds it or it cannot
// be opened (both logged).
bool takePidFile(const QString& path, int& fd);

// The daemon's start-up, run and exit; returns the exit status.
int vestrydMain(const QStringList& arguments, OVDeviceNodeJournalUpdater::SessionFactory sessionFactory = {});
