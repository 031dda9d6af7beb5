// One participant row of the conference scheduling window: a number, a phone-book contact or an address.
#pragma once

#include "app/model/ModelServices.h"

#include <QString>
#include <memory>

class WebParticipant {
public:
    bool m_bIsInActive = false;
    int m_id2 = -1;
    QString m_extension;
    QString m_name;
    QString m_email;
    QString m_key2;
    ContactPtr m_pbitem;

    QString getDisplayName() const;
    QString getDisplayNameV15(bool preferNumber) const;
};
using WebParticipantPtr = std::shared_ptr<WebParticipant>;
