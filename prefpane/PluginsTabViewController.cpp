#include "PluginsTabViewController.h"

#include "OrvanePref.h"

PluginsTabViewController::PluginsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane)
{
}

void PluginsTabViewController::refresh() {}
