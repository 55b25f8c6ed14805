#include "PaneAlerts.h"

namespace orvane::panealerts {

AlertSpec removed()
{
    AlertSpec spec;
    spec.message = QStringLiteral("%1 Removed").arg(QLatin1String(kBundleName));
    spec.informative =
        QStringLiteral("The %1 has been removed. Please choose another pane or quit System Preferences.")
            .arg(QLatin1String(kBundleName));
    return spec;
}

AlertSpec settingsUnreadable()
{
    AlertSpec spec;
    spec.message = QStringLiteral("Error Reading Settings");
    spec.informative = QStringLiteral("The client settings could not be read. Please click the lock to "
                                      "authorize and attempt to fix the settings.");
    return spec;
}

AlertSpec relaunch()
{
    AlertSpec spec;
    spec.message = QStringLiteral("Error Reading Preferences");
    spec.informative = QStringLiteral("Some preferences could not be read. Please restart System Preferences "
                                      "to retry, or contact support.\n(ReasonCode 415)");
    spec.buttons = {QStringLiteral("Relaunch")};
    spec.style = AlertSpec::Informational;
    return spec;
}

AlertSpec partialUninstall()
{
    AlertSpec spec;
    spec.message = QStringLiteral("Orvane Error");
    spec.informative = QStringLiteral("The orvane may have been partially uninstalled");
    return spec;
}

AlertSpec caution()
{
    AlertSpec spec;
    spec.message = QStringLiteral("Proceed with caution");
    spec.informative =
        QStringLiteral("Altering these settings may result in unreported errors or false alarms.\n");
    spec.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    spec.defaultButton = 1;
    spec.style = AlertSpec::Critical;
    return spec;
}

} // namespace orvane::panealerts
