#include "PaneAlerts.h"

namespace orvane::panealerts {

AlertSpec removed()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("%1 Removed").arg(QLatin1String(kBundleName));
    alertSpec.informative =
        QStringLiteral("The %1 has been removed. Please choose another pane or quit System Preferences.")
            .arg(QLatin1String(kBundleName));
    return alertSpec;
}

AlertSpec settingsUnreadable()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Error Reading Settings");
    alertSpec.informative = QStringLiteral("The client settings could not be read. Please click the lock to "
                                           "authorize and attempt to fix the settings.");
    return alertSpec;
}

AlertSpec relaunch()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Error Reading Preferences");
    alertSpec.informative =
        QStringLiteral("Some preferences could not be read. Please restart System Preferences "
                       "to retry, or contact support.\n(ReasonCode 415)");
    alertSpec.buttons = {QStringLiteral("Relaunch")};
    alertSpec.style = AlertSpec::Informational;
    return alertSpec;
}

AlertSpec partialUninstall()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Orvane Error");
    alertSpec.informative = QStringLiteral("The orvane may have been partially uninstalled");
    return alertSpec;
}

AlertSpec caution()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Proceed with caution");
    alertSpec.informative =
        QStringLiteral("Altering these settings may result in unreported errors or false alarms.\n");
    alertSpec.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    alertSpec.defaultButton = 1;
    alertSpec.style = AlertSpec::Critical;
    return alertSpec;
}

} // namespace orvane::panealerts
