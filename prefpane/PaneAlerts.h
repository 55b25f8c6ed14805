#pragma once

#include "AlertPresenter.h"

// The window's alerts, with their texts.
namespace orvane::panealerts {

inline constexpr const char* kBundleName = "Orvane";

AlertSpec removed();
AlertSpec settingsUnreadable();
AlertSpec relaunch();
AlertSpec partialUninstall();
AlertSpec caution();

} // namespace orvane::panealerts
