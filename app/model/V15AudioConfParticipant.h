// One participant of the private audio conference.
#pragma once

#include <QString>
#include <memory>

class V15AudioConfParticipant {
public:
    bool m_bNew = true;
    int m_id = -1;
    QString m_name = QStringLiteral("");
    QString m_number = QStringLiteral("");
    int m_status = 7;

    // The name, looked up from the number once when missing, else the number.
    QString getNameOrNumber();
};
using V15AudioConfParticipantPtr = std::shared_ptr<V15AudioConfParticipant>;
