// The application's copy of an engine call's description and the PBX's tag of the call.
#pragma once

#include <QString>
#include <string>

#include "engine/CallInfo.h"

struct VCECallInfo {
    CallInfo info;
    std::string tag;

    QString remoteNumber() const { return QString::fromStdString(info.otherNumber); }
    // The engine carries each double quote of the display name as "%22".
    QString remoteName() const {
        return QString::fromStdString(info.otherName).replace(QStringLiteral("%22"), QStringLiteral("\""));
    }
    bool isIntercom() const { return info.autoAnswer; }
};
