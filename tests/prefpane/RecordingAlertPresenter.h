#pragma once

#include "AlertPresenter.h"

#include <QList>

// Records the alerts shown; each stays open until the test answers it.
class RecordingAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        AlertSpec spec;
        Done done;
    };
    void show(const AlertSpec& spec, QWidget*, Done done) override { shown.append({spec, std::move(done)}); }

    QStringList messages() const
    {
        QStringList texts;
        for (const Shown& alert : shown)
            texts.append(alert.spec.message);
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
