#include <gtest/gtest.h>

#include "testing/RunChecks.h"

int main(int argc, char** argv) {
    qp::test::installRunChecks(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return qp::test::finishRun(RUN_ALL_TESTS());
}
