#include "app/core/PListCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plist::check {
namespace {

quint64 readBigEndian(const uchar* p, int size) {
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The library reads a binary list by following offsets and references wherever they point (inside the
// header, through cycles, the same subtree copied once per reference) and asserts, aborting the process, on
// a string or key holding U+0000. So the whole structure is checked first, and only a list whose every
// object lies in the object area, is of a kind we read, has its length inside that area, refers only to
// objects that exist, nests at most kMaxDepth deep without cycles and expands to a bounded number of nodes
// and of bytes is handed to it.
class BinaryCheck {
public:
    explicit BinaryCheck(const QByteArray& text)
        : m_data(reinterpret_cast<const uchar*>(text.constData())), m_size(quint64(text.size())) {}

    // Empty when the list may be parsed, else why not.
    QString run() {
        constexpr quint64 kHeader = 8, kTrailer = 32;
        if (m_size < kHeader + kTrailer || memcmp(m_data, "bplist00", kHeader) != 0)
            return QStringLiteral("not a binary property list of a known version");
        const uchar* trailer = m_data + m_size - kTrailer;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = readBigEndian(trailer + 8, 8);
        const quint64 root = readBigEndian(trailer + 16, 8);
        m_tableAt = readBigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return QStringLiteral("binary property list: bad offset or reference size");
        if (m_tableAt < kHeader || m_tableAt > m_size - kTrailer || m_count == 0 ||
            m_count > (m_size - kTrailer - m_tableAt) / m_offsetSize || root >= m_count)
            return QStringLiteral("binary property list: bad offset table");
        if (m_count > kMaxNodes)
            return QStringLiteral("property list too large");
        m_maxBytes = m_size + kMaxExpansion;
        m_state.assign(m_count, {});
        return visit(root, 0);
    }

private:
    enum Mark : quint8 { Unseen, Open, Done };
    struct State {
        Mark mark = Unseen;
        int height = 0;     // levels below this object
        quint64 nodes = 0;  // nodes the library makes of it, children copied per reference
        quint64 bytes = 0;  // bytes of strings and data it copies, likewise
    };

    QString visit(quint64 index, int depth) {
        State& st = m_state[index];
        if (st.mark == Open)
            return QStringLiteral("binary property list refers to itself");
        if (st.mark == Unseen) {
            st.mark = Open;
            const QString why = readObject(index, depth);
            if (!why.isEmpty())
                return why;
            m_state[index].mark = Done;
        }
        const State& done = m_state[index];
        if (depth + done.height > kMaxDepth)
            return QStringLiteral("property list nested too deeply");
        return {};
    }

    QString readObject(quint64 index, int depth) {
        const quint64 at = readBigEndian(m_data + m_tableAt + index * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_tableAt)
            return QStringLiteral("binary property list: object outside the object area");
        const uchar marker = m_data[at];
        const int kind = marker >> 4;
        const int low = marker & 0x0F;
        quint64 length = quint64(low);
        quint64 start = at + 1;
        const auto fits = [&](quint64 bytes) { return start <= m_tableAt && bytes <= m_tableAt - start; };
        const auto bad = [] { return QStringLiteral("binary property list: damaged object"); };
        if (low == 0x0F &&
            (kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD)) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (!fits(1) || (m_data[start] >> 4) != 0x1 || (m_data[start] & 0x0F) > 3)
                return bad();
            const int bytes = 1 << (m_data[start] & 0x0F);
            ++start;
            if (!fits(quint64(bytes)))
                return bad();
            length = readBigEndian(m_data + start, bytes);
            start += quint64(bytes);
        }
        State& st = m_state[index];
        st.nodes = 1;
        switch (kind) {
            case 0x0:  // false, true
                return low == 0x8 || low == 0x9 ? QString() : bad();
            case 0x1:  // integer of 1 to 16 bytes
            case 0x2:  // real of 4 or 8 bytes
                if ((kind == 0x1 ? low > 4 : low < 2 || low > 3) || !fits(quint64(1) << low))
                    return bad();
                return {};
            case 0x3:  // date
                return low == 3 && fits(8) ? QString() : bad();
            case 0x4:  // data
                st.bytes = length;
                return fits(length) ? QString() : bad();
            case 0x8:  // UID
                return fits(quint64(low) + 1) ? QString() : bad();
            case 0x5:    // ASCII string
            case 0x6: {  // UTF-16 string
                const quint64 unit = kind == 0x6 ? 2 : 1;
                if (length > m_tableAt / unit || !fits(length * unit))
                    return bad();
                st.bytes = length * (kind == 0x6 ? 3 : 1) + 1;  // UTF-16 comes out as UTF-8
                for (quint64 k = 0; k < length; ++k) {
                    const uchar* c = m_data + start + k * unit;
                    if (c[0] == 0 && (unit == 1 || c[1] == 0))
                        return QStringLiteral("property list holds a NUL byte");
                }
                return {};
            }
            case 0xA:  // array
            case 0xC:  // set
            case 0xD: {
                const quint64 refs = kind == 0xD ? 2 : 1;
                if (length > m_tableAt / (refs * m_refSize) || !fits(length * refs * m_refSize))
                    return bad();
                for (quint64 k = 0; k < length * refs; ++k) {
                    const quint64 child = readBigEndian(m_data + start + k * m_refSize, m_refSize);
                    if (child >= m_count)
                        return QStringLiteral("binary property list refers to a missing object");
                    if (depth + 1 > kMaxDepth)
                        return QStringLiteral("property list nested too deeply");
                    const QString why = visit(child, depth + 1);
                    if (!why.isEmpty())
                        return why;
                    const State& c = m_state[child];
                    st.height = std::max(st.height, c.height + 1);
                    st.nodes = std::min(kMaxNodes + 1, st.nodes + c.nodes);
                    st.bytes = std::min(m_maxBytes + 1, st.bytes + c.bytes);
                    if (st.nodes > kMaxNodes || st.bytes > m_maxBytes)
                        return QStringLiteral("property list too large");
                }
                if (kind == 0xD) {
                    for (quint64 k = 0; k < length; ++k) {
                        const quint64 key = readBigEndian(m_data + start + k * m_refSize, m_refSize);
                        const quint64 keyAt =
                            readBigEndian(m_data + m_tableAt + key * m_offsetSize, m_offsetSize);
                        const int keyKind = m_data[keyAt] >> 4;
                        if (keyKind != 0x5 && keyKind != 0x6)
                            return QStringLiteral("binary property list: a key that is not a string");
                    }
                }
                return {};
            }
            default:
                return QStringLiteral("binary property list holds an object of unknown kind");
        }
    }

    const uchar* m_data;
    quint64 m_size;
    int m_offsetSize = 0, m_refSize = 0;
    quint64 m_count = 0, m_tableAt = 0, m_maxBytes = 0;
    std::vector<State> m_state;
};

}  // namespace

QString binary(const QByteArray& text) {
    return BinaryCheck(text).run();
}

}  // namespace plist::check
