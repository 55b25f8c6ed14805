#pragma once

#include <QWidget>

class OrvanePref;

// The options tab (index 1).
class OptionsTabViewController : public QWidget {
    Q_OBJECT
public:
    explicit OptionsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);

    void refresh();
    void refreshAutomountDisk();
    void refreshTimeMachine();
    void refreshDiskFree();
    void refreshVolumes();
    // True when one of the tab's stores holds a file that cannot be read.
    bool errorLoadingPlists() const;

private:
    OrvanePref* keldorPrefPane_;
};
