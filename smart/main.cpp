#include "ChildProcess.h"
#include "DiskInventory.h"
#include "Ferrowen.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvane::platform::ProcessRunner runner;
    const orvane::platform::SysfsDiskInventory inventory;
    return ferrowenMain(QCoreApplication::arguments(), {&runner, &inventory});
}
