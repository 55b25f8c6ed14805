#pragma once

#include "AlertPresenter.h"

#include <QPixmap>

// The window's alerts, with their texts.
namespace orvane::panealerts {

inline constexpr const char* kBundleName = "Orvane";

AlertSpec removed();
AlertSpec settingsUnreadable();
AlertSpec relaunch();
AlertSpec partialUninstall();
AlertSpec caution();

// The window's icon (a computer with a drive-health mark), drawn at size × size pixels: the header
// shows it and the alerts that speak for the window carry it.
QPixmap paneIcon(int size);

} // namespace orvane::panealerts
