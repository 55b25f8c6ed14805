/*
 * Runs all tests inside a QCoreApplication with syslog disabled, then carries out deletions still
 * pending from deleteLater.
 */
#include "Log.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvane::log::setSyslogEnabled(false);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
