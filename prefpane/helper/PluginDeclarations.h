#pragma once

#include "PrefHelper.h"

#include <QStringList>

// Settings files that root-owned plug-in descriptors under "<root>/Plugins" declare as their
// storage: the helper may write them beside the fixed allow-list.
QStringList declaredPluginStoragePaths(const HelperContext& context);

// The settings files among them that hold a password field's value: kept readable by root alone.
QStringList declaredPasswordStoragePaths(const HelperContext& context);
