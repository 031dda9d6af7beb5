// Test main for Qt code: one offscreen QApplication for the whole binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "testing/RunChecks.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qp::test::installRunChecks(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return qp::test::finishRun(RUN_ALL_TESTS());
}
