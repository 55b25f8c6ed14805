#include "OrvanePref.h"
#include "RecordingAlertPresenter.h"
#include "RecordingExecutor.h"
#include "TestSupport.h"

#include <QTabWidget>

TEST(Shell, CreatesTheThreeTabs)
{
    TempRoot root;
    OrvanePref::Environment environment;
    environment.executor = std::make_unique<RecordingExecutor>();
    environment.alerts = std::make_unique<RecordingAlertPresenter>();
    environment.watchMountTable = false;
    OrvanePref window(std::move(environment));
    EXPECT_EQ(window.tabView()->count(), 3);
}
