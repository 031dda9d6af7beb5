// One participant of a web meeting as the PBX reports it.
#pragma once

#include <QString>
#include <memory>

class V15ConfParticipant {
public:
    QString m_key2 = QStringLiteral("");
    QString m_name = QStringLiteral("");
    QString m_email = QStringLiteral("");
    QString m_extension = QStringLiteral("");
    bool m_bModerator = false;

    QString getName() const;
};
using V15ConfParticipantPtr = std::shared_ptr<V15ConfParticipant>;
