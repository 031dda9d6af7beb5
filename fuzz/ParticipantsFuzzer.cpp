// A CSV file the user imports into a conference's participants (a name and an e-mail address or a number per
// row), read from disk by the import itself with its size limit and duplicate rules. The first byte picks the
// input's shape, by its lowest three bits: the file's bytes, or (all three set) a recipe of fuzz/Script.h
// that builds a file of up to just past the import's 4 MiB limit (tens of thousands of rows); and by the rest
// the conference's kind (web, audio, private).
//
// Every row is added or skipped once; no two participants share an address or a number.
#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include "app/core/Tools.h"
#include "app/windows/ConferenceParticipants.h"
#include "app/windows/WindowsSession.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

// No session: no participant is found among the contacts, as before a login.
WindowsSession* windowsSession() {
    return nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("participants.csv"));
    fuzz::Script in(data, size);
    const uint8_t mode = in.u8();
    std::string text;
    if ((mode & 7) == 7) {
        text = fuzz::expand(in, size_t(participants::kMaxCsvBytes) + 1024);
    } else {
        text = std::string(in.rest());
    }
    fuzz::writeFile(path, text);

    V15Conference conf;
    conf.m_bIsPrivate = (mode >> 3) % 3 == 2;
    conf.m_bIsAudio = (mode >> 3) % 3 != 0;
    const participants::ImportResult result = participants::importCsv(conf, {path});
    if (!result.read) {
        if (!text.empty() && result.error.isEmpty()) {
            fuzz::fail("a file of %zu bytes neither read nor refused", text.size());
        }
        return 0;
    }
    if (size_t(result.added) != conf.m_emails.size()) {
        fuzz::fail("%d added, %zu listed", result.added, conf.m_emails.size());
    }
    QSet<QString> emails, numbers;
    for (const WebParticipantPtr& p : conf.m_emails) {
        if (!p->m_email.isEmpty() && !conf.m_bIsPrivate) {
            if (emails.contains(p->m_email.toCaseFolded())) {
                fuzz::fail("address listed twice: %s", qPrintable(p->m_email));
            }
            emails.insert(p->m_email.toCaseFolded());
        }
        if (!p->m_extension.isEmpty()) {
            QString reduced = preparseCallURL(p->m_extension);
            if (reduced.startsWith(u'+')) {
                reduced.remove(0, 1);
            }
            if (numbers.contains(reduced)) {
                fuzz::fail("number listed twice: %s", qPrintable(p->m_extension));
            }
            numbers.insert(reduced);
        }
    }
    return 0;
}
