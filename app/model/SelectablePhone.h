// A number offered for selection, with its label.
#pragma once

#include <QString>

class SelectablePhone {
public:
    bool m_bSelected = false;
    QString m_number;
    QString m_display;
    QString m_name;

    QString getFullName() const;
};
