// The redial list: the numbers the user dialled, diverted or transferred to, oldest first, kept in
// "lastdials.xml" (an XML property list holding one array of strings), with a cursor for the up and down keys
// of the display. The hub owns the one instance; main thread only.
#pragma once

#include <QString>
#include <QStringList>

class LastDials {
public:
    // The list never grows past this many entries: the oldest go first. The file is rewritten on every
    // append, so an unbounded list would cost more with every call.
    static constexpr int kMaxDials = 100;

    // Loads `path`; a file that is missing, unreadable or not an array of strings is replaced at once by an
    // empty list.
    explicit LastDials(QString path);

    // Rewrites the file atomically; a failure is logged and the list stays as it is in memory.
    void save();

    // Appends a number unless it is empty or repeats the newest entry; every call re-arms the reset.
    void setLastDial(const QString& number);
    // The newest entry (cursor moves to it), or an empty string for an empty list.
    QString getLastDial();
    // One step towards older entries; empty when there is none (the cursor stays).
    QString getPrevDial();
    // One step towards newer entries; empty when there is none (the cursor stays).
    QString getNextDial();
    // The next step starts again from the newest entry.
    void reset() { m_bReset = true; }

    const QStringList& dials() const { return m_dials; }
    qint64 current() const { return m_current; }
    QString path() const { return m_path; }

private:
    QString m_path;
    QStringList m_dials;
    qint64 m_current = -1;
    bool m_bReset = true;
};
