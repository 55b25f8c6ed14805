#include "ConfigurationTabViewController.h"

#include "OrvanePref.h"

ConfigurationTabViewController::ConfigurationTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane)
{
}

void ConfigurationTabViewController::refresh() {}
void ConfigurationTabViewController::updateLastUpdateTime() {}
void ConfigurationTabViewController::updateLastRunTime() {}
bool ConfigurationTabViewController::errorLoadingPlists() const
{
    return false;
}
