#include "app/mainwindow/LastDials.h"

#include "app/core/CoreLog.h"
#include "app/core/PList.h"

LastDials::LastDials(QString path) : m_path(std::move(path)) {
    QVariant root;
    QString error;
    bool ok = plist::readFile(m_path, &root, &error) && root.typeId() == QMetaType::QVariantList;
    if (ok) {
        for (const QVariant& v : root.toList()) {
            if (v.typeId() != QMetaType::QString) {
                ok = false;
                break;
            }
            m_dials << v.toString();
        }
    }
    if (!ok) {
        if (!error.isEmpty())
            corelog::write(QStringLiteral("APP: redial list unreadable, starting empty: %1").arg(error));
        m_dials.clear();
        save();
        return;
    }
    if (m_dials.size() > kMaxDials)
        m_dials = m_dials.mid(m_dials.size() - kMaxDials);
}

void LastDials::save() {
    QVariantList list;
    list.reserve(m_dials.size());
    for (const QString& d : m_dials)
        list << d;
    QString error;
    if (!plist::saveFile(m_path, list, &error))
        corelog::write(QStringLiteral("APP: cannot save the redial list: %1").arg(error));
}

void LastDials::setLastDial(const QString& number) {
    if (number.isEmpty())
        return;
    m_bReset = true;
    if (!m_dials.isEmpty() && m_dials.last() == number) {
        m_current = m_dials.size() - 1;
        return;
    }
    m_dials << number;
    if (m_dials.size() > kMaxDials)
        m_dials.removeFirst();
    // The cursor rests on the entry that was newest before this one.
    m_current = m_dials.size() - 2;
    save();
}

QString LastDials::getLastDial() {
    if (m_dials.isEmpty())
        return {};
    m_bReset = false;
    m_current = m_dials.size() - 1;
    return m_dials.last();
}

QString LastDials::getPrevDial() {
    if (m_dials.isEmpty())
        return {};
    qint64 i;
    if (m_bReset) {
        m_bReset = false;
        i = m_dials.size() - 1;
    } else {
        if (m_current <= 0)
            return {};
        i = m_current - 1;
    }
    m_current = i;
    return m_dials.at(i);
}

QString LastDials::getNextDial() {
    if (m_dials.isEmpty())
        return {};
    if (m_bReset) {
        m_bReset = false;
        m_current = m_dials.size() - 1;
        return m_dials.last();
    }
    // A negative cursor counts as past the newest entry.
    if (m_current < 0 || m_current >= m_dials.size() - 1)
        return {};
    ++m_current;
    return m_dials.at(m_current);
}
