#pragma once

#include <QWidget>

class OrvanePref;

// The plug-in settings tab (index 2).
class PluginsTabViewController : public QWidget {
    Q_OBJECT
public:
    explicit PluginsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);

    void refresh();

private:
    OrvanePref* keldorPrefPane_;
};
