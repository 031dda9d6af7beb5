// A test fixture with a private PulseAudio (PrivatePulse: null speaker "qp_speaker" and silent microphone
// "qp_mic" on a socket of their own), for tests of the audio stand-ins. PULSE_SERVER points at it while
// the test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/platform/tests/PrivatePulse.h"

class PulseDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    }
    void TearDown() override { pulse.stop(); }
    // pactl with `args` as a shell would split them (quotes included); its exit code.
    static int pactl(const std::string& args) {
        return std::system(("pactl " + args + " >/dev/null 2>&1").c_str());
    }

    qp::test::PrivatePulse pulse;
};
