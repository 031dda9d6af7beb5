// One entry of the PBX's extension list as the forwarding windows show it: a system extension (queue, ring
// group, IVR, fax, conference, parking, special menu) or an ordinary extension. Built once per extension
// answer and never changed afterwards, so lists of them are shared between threads as they are.
#pragma once

#include <QString>
#include <memory>

struct SysExtension {
    bool bSysIsRingGroup = false;
    bool bSysIsQueue = false;
    bool bAsVoicemail = false;  // reaches the queue or ring group's voicemail
    QString name;
    QString number;
    QString image;  // name of the hub's icon for the kind; empty for none

    // The number, with the translated voicemail mark "[…]" for a queue or ring group reached as voicemail.
    QString getDisplayNumber(const QString& groupVmText) const {
        if (bAsVoicemail && (bSysIsQueue || bSysIsRingGroup)) {
            return QStringLiteral("%1 [%2]").arg(number, groupVmText);
        }
        return number;
    }
};

using SysExtensionPtr = std::shared_ptr<const SysExtension>;
