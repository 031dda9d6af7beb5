/*
 * Takes a recording's file name apart from the right: the last "(", the time before it, then the
 * two numbers. The constructor returns at the first part that does not fit and keeps what it has
 * set, so a name with unusable numbers still has its date.
 */
#include "app/tabs/NSRecording.h"

#include "app/core/Tools.h"

namespace {

// Percent escapes decode as UTF-8; text that is not valid UTF-8 afterwards stays as it was named.
QString decode(const QString& s) {
    const QByteArray raw = QByteArray::fromPercentEncoding(s.toUtf8());
    const QString text = QString::fromUtf8(raw);
    return text.contains(QChar::ReplacementCharacter) ? s : text;
}

}  // namespace

NSRecording::NSRecording(const QString& filename, const QString& myself, int soundId,
                         const std::function<QString(const QString&)>& lookupName)
    : m_filename(filename),
      m_playerid(soundId),
      m_partner(""),
      m_datetime(""),
      m_datetime2(""),
      m_number("") {
    // In "rec_101-202_20240131120000(1" the parenthesis is at 26, the underscore at 26 − 15 = 11
    // and the 14 time digits between them; only the first 12 are checked and used.
    const int paren = filename.lastIndexOf('(');
    if (paren < 15 || filename.at(paren - 15) != '_')
        return;
    const int d = paren - 14;  // the first date digit
    const QString digits = filename.mid(d, 12);
    bool ok = true;
    for (QChar c : digits)
        ok = ok && c.isDigit();
    if (!ok)
        return;
    m_datetime2 = digits;
    const QString utc =
        QStringLiteral("%1-%2-%3 %4:%5:00")
            .arg(digits.mid(0, 4), digits.mid(4, 2), digits.mid(6, 2), digits.mid(8, 2), digits.mid(10, 2));
    m_dtLocal = tools::stringGetLocalDateFromUTCAsDate(utc);
    m_datetime = tools::stringGetLocalDateFromUTC(utc, false, false, false, false);

    const int underscore = paren - 15;
    const int dash = filename.lastIndexOf('-', underscore - 1);
    if (dash < 5)
        return;
    // Decoding comes after the split, so an escaped dash or underscore inside a number is not
    // taken for a separator.
    const QString second = decode(filename.mid(dash + 1, underscore - dash - 1));
    const int start = filename.lastIndexOf('_', dash - 1);
    if (start < 0)
        return;
    const QString first = decode(filename.mid(start + 1, dash - start - 1));
    // The number kept is the other party's: for user 101, "101-202" gives 202 and m_bFrom false,
    // "202-101" gives 202 and true.
    m_bFrom = first != myself;
    m_number = m_bFrom ? first : second;
    const QString name = lookupName ? lookupName(m_number) : QString();
    m_partner = name.isEmpty() ? m_number : name;
}
