#include "OptionsTabViewController.h"

#include "OrvanePref.h"

OptionsTabViewController::OptionsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane)
{
}

void OptionsTabViewController::refresh() {}
void OptionsTabViewController::refreshAutomountDisk() {}
void OptionsTabViewController::refreshTimeMachine() {}
void OptionsTabViewController::refreshDiskFree() {}
void OptionsTabViewController::refreshVolumes() {}
bool OptionsTabViewController::errorLoadingPlists() const
{
    return false;
}
