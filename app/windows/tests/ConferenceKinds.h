// The three kinds of conference the windows tell apart, and a bare conference of each, for the tests.
#pragma once

#include <memory>

#include "app/model/V15Conference.h"

enum ConferenceKind { Private, Audio, Web };

inline V15ConferencePtr conferenceOfKind(ConferenceKind kind) {
    auto c = std::make_shared<V15Conference>();
    c->m_bIsPrivate = kind == Private;
    c->m_bIsAudio = kind != Web;
    return c;
}
