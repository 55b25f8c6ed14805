#pragma once

#include <QWidget>

class OrvanePref;

// The configuration tab (index 0).
class ConfigurationTabViewController : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);

    void refresh();
    void updateLastUpdateTime();
    void updateLastRunTime();
    // True when one of the tab's stores holds a file that cannot be read.
    bool errorLoadingPlists() const;

private:
    OrvanePref* keldorPrefPane_;
};
