#pragma once

#include "OVDeviceNodeJournalUpdater.h"

#include <QStringList>

#include <functional>
#include <optional>

// Takes the daemon's pid file exclusively (fd receives it), removing one left from before the last
// boot. False when another instance holds it or it cannot be made (both logged).
bool takePidFile(const QString& path, int& fd, const std::function<std::optional<double>()>& bootTime);

// The daemon's start-up, run and exit; returns the exit status.
int vestrydMain(const QStringList& arguments, OVDeviceNodeJournalUpdater::SessionFactory sessionFactory = {});
