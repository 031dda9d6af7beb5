// A test fixture with a private PulseAudio (PrivatePulse: null speaker "qp_speaker" and silent microphone
// "qp_mic" on a socket of their own), for tests of the audio stand-ins. PULSE_SERVER points at it while
// the test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/PrivatePulse.h"

class PulseDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string error = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone());
        ASSERT_TRUE(error.empty()) << error;
    }
    void TearDown() override { pulse.stop(); }
    // pactl with `args` as a shell would split them (quotes included); its exit code.
    int pactl(const std::string& args) const { return pulse.pactl(args); }

    qp::test::PrivatePulse pulse;
};
