// The application's copy of an engine call's description and the PBX's tag of the call.
#pragma once

#include <QString>
#include <string>

#include "app/model/RecordText.h"
#include "engine/CallInfo.h"

struct VCECallInfo {
    CallInfo info;
    std::string tag;

    // The far end's texts come from its SIP message: cut to a record's length, as the PBX's are.
    QString remoteNumber() const { return recordtext::fromUtf8(info.otherNumber); }
    // The engine carries each double quote of the display name as "%22".
    QString remoteName() const {
        return recordtext::fromUtf8(info.otherName).replace(QStringLiteral("%22"), QStringLiteral("\""));
    }
    bool isIntercom() const { return info.autoAnswer; }
};
