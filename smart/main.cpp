/*
 * Prepares the process, then hands the arguments, a process runner and a sysfs-based inventory to
 * ferrowenMain; if the preparation fails, it exits with 1 before any drive work.
 */
#include "ChildProcess.h"
#include "DiskInventory.h"
#include "Ferrowen.h"
#include "Paths.h"
#include "RootProgram.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!orvane::prepareRootProgram({orvane::paths::localInfoFolder(), orvane::paths::logsFolder()}))
        return 1;
    orvane::platform::ProcessRunner runner;
    const orvane::platform::SysfsDiskInventory inventory;
    return ferrowenMain(QCoreApplication::arguments(), {&runner, &inventory});
}
