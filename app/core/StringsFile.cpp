#include "app/core/StringsFile.h"

#include "app/core/InputCaps.h"

#include <QStringDecoder>

namespace strings {
namespace {

constexpr qint64 kMaxFileSize = caps::kStringsFile;

QString decode(const QByteArray& bytes, bool* ok) {
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    *ok = !decoder.hasError();
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        text.remove(0, 1);
    return text;
}

class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    bool run(Table* out) {
        Table table;
        for (;;) {
            if (!skipSpaceAndComments())
                return false;
            if (atEnd())
                break;
            QString key, value;
            if (!token(&key, "a key"))
                return false;
            if (!skipSpaceAndComments())
                return false;
            if (peek() == ';') {  // `"key";` stands for itself
                ++m_pos;
                table.insert(key, key);
                continue;
            }
            if (peek() != '=')
                return fail(QStringLiteral("expected '=' after a key"));
            ++m_pos;
            if (!skipSpaceAndComments())
                return false;
            if (!token(&value, "a value"))
                return false;
            if (!skipSpaceAndComments())
                return false;
            if (peek() != ';')
                return fail(QStringLiteral("expected ';' after a value"));
            ++m_pos;
            table.insert(key, value);
        }
        *out = std::move(table);
        return true;
    }

    QString error() const { return m_error; }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    int line() const { return m_text.left(m_pos).count('\n') + 1; }

    bool fail(const QString& what) {
        m_error = QStringLiteral("line %1: %2").arg(line()).arg(what);
        return false;
    }

    bool skipSpaceAndComments() {
        while (!atEnd()) {
            QChar c = m_text[m_pos];
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '*') {
                qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0)
                    return fail(QStringLiteral("unterminated comment"));
                m_pos = end + 2;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                qsizetype end = m_text.indexOf('\n', m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isBareChar(QChar c) {
        return c.isLetterOrNumber() || c == '_' || c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
    }

    bool token(QString* out, const char* what) {
        if (peek() == '"')
            return quoted(out);
        qsizetype start = m_pos;
        while (!atEnd() && isBareChar(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            return fail(QStringLiteral("expected %1").arg(QLatin1String(what)));
        *out = m_text.mid(start, m_pos - start);
        return true;
    }

    bool hex(int digits, char32_t* value) {
        if (m_pos + digits > m_text.size())
            return fail(QStringLiteral("short \\u escape"));
        bool ok = false;
        *value = m_text.mid(m_pos, digits).toUInt(&ok, 16);
        if (!ok)
            return fail(QStringLiteral("bad \\u escape"));
        m_pos += digits;
        return true;
    }

    bool quoted(QString* out) {
        qsizetype startLine = m_pos;
        ++m_pos;  // opening quote
        QString s;
        while (!atEnd()) {
            QChar c = m_text[m_pos++];
            if (c == '"') {
                *out = s;
                return true;
            }
            if (c != '\\') {
                s.append(c);
                continue;
            }
            if (atEnd())
                break;
            QChar e = m_text[m_pos++];
            switch (e.unicode()) {
                case 'n':
                    s.append('\n');
                    break;
                case 't':
                    s.append('\t');
                    break;
                case 'r':
                    s.append('\r');
                    break;
                case 'U':
                case 'u': {
                    char32_t code = 0;
                    if (!hex(4, &code))
                        return false;
                    s.append(QChar(static_cast<char16_t>(code)));
                    break;
                }
                default:
                    s.append(e);
                    break;  // \" \\ \' and anything else stand for themselves
            }
        }
        m_pos = startLine;
        return fail(QStringLiteral("unterminated string"));
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

}  // namespace

bool parse(const QByteArray& bytes, Table* out, QString* error) {
    bool ok = false;
    QString text = decode(bytes, &ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("text is not valid UTF-8 or UTF-16");
        return false;
    }
    Parser parser(text);
    if (!parser.run(out)) {
        if (error)
            *error = parser.error();
        return false;
    }
    return true;
}

bool readFile(const QString& path, Table* out, QString* error) {
    const caps::ReadResult file = caps::readFile(path, kMaxFileSize);
    if (file.status == caps::ReadResult::Status::TooLarge) {
        if (error)
            *error = QStringLiteral("%1 is too large").arg(path);
        return false;
    }
    if (!file.ok()) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.error);
        return false;
    }
    QString why;
    if (!parse(file.data, out, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

}  // namespace strings
