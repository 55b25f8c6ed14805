#pragma once

#include "AlertPresenter.h"

#include <QList>

// Records the alerts shown; each stays open until the test answers it.
class RecordingAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        AlertSpec alertSpec;
        Done done;
    };
    void show(const AlertSpec& alertSpec, QWidget*, Done done) override
    {
        shown.append({alertSpec, std::move(done)});
    }

    QStringList messages() const
    {
        QStringList texts;
        for (const Shown& alert : shown)
            texts.append(alert.alertSpec.message);
        return texts;
    }
    // Answers the newest alert with a button.
    void answer(int button, bool checked = false)
    {
        Shown last = shown.last();
        if (last.done)
            last.done(button, checked);
    }

    QList<Shown> shown;
};
