// The texts of one phonebook record (names and numbers) decoded into a single allocation that each of them
// shares: a phonebook of a hundred thousand entries makes one block per entry instead of one per text. Each
// text is terminated in the block as Qt expects of its own allocations; writing to one detaches it as a copy
// of any shared string would.
//
// A QString over part of another's block is made with QString(DataPointer&&) and QArrayDataPointer: public in
// the headers of Qt 6.4, the version this was written for, but no documented API. With any other Qt version
// each text gets an allocation of its own: more memory, the same texts. Threads: any (works on the caller's
// strings only).
#pragma once

#include "app/model/RecordText.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <string>

// The shared block is compiled only for the Qt it was written for; QP_PLAIN_RECORD_TEXTS builds what any
// other version gets.
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0) && \
    !defined(QP_PLAIN_RECORD_TEXTS)
#define QP_RECORD_TEXTS_CAN_SHARE 1
#else
#define QP_RECORD_TEXTS_CAN_SHARE 0
#endif

namespace kelvo {

class RecordTexts {
public:
    static constexpr bool kCanShare = QP_RECORD_TEXTS_CAN_SHARE;

    // Sets each `out[i]` to the UTF-8 text `utf8[i]` cut to recordtext::kField, null when it is empty.
    // `shared` asks for one block for all of them; it is taken only where kCanShare and when every text is
    // ASCII and short enough to be kept whole.
    template <size_t N>
    static void decode(const std::array<const std::string*, N>& utf8, const std::array<QString*, N>& out,
                       bool shared = kCanShare) {
#if QP_RECORD_TEXTS_CAN_SHARE
        if (shared && decodeShared(utf8, out)) {
            return;
        }
#else
        (void)shared;
#endif
        for (size_t i = 0; i < N; ++i) {
            *out[i] = utf8[i]->empty() ? QString() : recordtext::fromUtf8(*utf8[i]);
        }
    }

private:
#if QP_RECORD_TEXTS_CAN_SHARE
    // False (nothing written) when a text is not ASCII or must be cut: those are decoded one by one.
    template <size_t N>
    static bool decodeShared(const std::array<const std::string*, N>& utf8,
                             const std::array<QString*, N>& out) {
        qsizetype total = 0;
        for (const std::string* s : utf8) {
            if (s->empty()) {
                continue;
            }
            if (qsizetype(s->size()) > recordtext::kField) {
                return false;
            }
            total += qsizetype(s->size()) + 1;
            for (unsigned char ch : *s) {
                if (ch >= 0x80) {
                    return false;
                }
            }
        }
        if (total == 0) {
            for (QString* o : out) {
                *o = QString();
            }
            return true;
        }
        QString block(total, Qt::Uninitialized);
        QString::DataPointer& d = block.data_ptr();
        char16_t* at = d.data();
        for (size_t i = 0; i < N; ++i) {
            const std::string& s = *utf8[i];
            if (s.empty()) {
                *out[i] = QString();
                continue;
            }
            char16_t* const begin = at;
            for (unsigned char ch : s) {
                *at++ = char16_t(ch);
            }
            *at++ = u'\0';
            d.d_ptr()->ref();
            *out[i] = QString(QString::DataPointer(d.d_ptr(), begin, qsizetype(s.size())));
        }
        return true;
    }
#endif
};

}  // namespace kelvo
