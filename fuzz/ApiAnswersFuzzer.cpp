// The PBX API's answers as the application turns them into its own records: call history and queue calls into
// recents entries (dates, durations, names looked up, batches), a phonebook answer into prepared contact
// records with their index, one Contact into a contact's fields. The first byte picks the converter, the
// second and third how many times the answer's records are repeated (up to an 8 MiB answer: 100,000 contacts
// of a large PBX's phonebook, 20,000 history entries), the rest is the answer's protobuf encoding.
//
// Every record of the answer (that is not skipped) comes out once, in batches whose last says so.
#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/kelvo/QKContacts.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/model/CallHistoryItem.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

using namespace Kelvo::Notifications;

namespace {

constexpr size_t kLargestAnswer = size_t(8) << 20;

// The answer's repeated records, copied `times` times in all, short of kLargestAnswer bytes and `most`
// records.
template <typename Field>
void repeat(Field* records, unsigned times, int most) {
    const int n = records->size();
    if (n == 0) {
        return;
    }
    size_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        bytes += records->Get(i).ByteSizeLong() + 4;
    }
    for (unsigned t = 1; t < times && bytes * (t + 1) <= kLargestAnswer && n * int(t + 1) <= most; ++t) {
        for (int i = 0; i < n; ++i) {
            *records->Add() = records->Get(i);
        }
    }
}

QKHistoryContext context(std::vector<std::shared_ptr<UICallHistoryChunk>>* chunks) {
    QKHistoryContext ctx;
    ctx.cookie = 7;
    ctx.privateConferenceNumber = QStringLiteral("800");
    ctx.conferenceExtension = QStringLiteral("700");
    ctx.conferenceNameByPin.insert(QStringLiteral("1234"), QStringLiteral("Weekly"));
    ctx.conferenceLabel = QStringLiteral("Conference");
    ctx.numberUnavailable = QStringLiteral("Unavailable");
    // Numbers beginning with 2 are known contacts.
    auto known = std::make_shared<ContactPhonebookItem>();
    known->firstname = QStringLiteral("Known");
    ctx.lookup = [known](const QString& number) { return number.startsWith(u'2') ? known : nullptr; };
    ctx.stillWanted = [] { return true; };
    ctx.deliver = [chunks](std::shared_ptr<UICallHistoryChunk> chunk) {
        chunks->push_back(std::move(chunk));
    };
    return ctx;
}

void checkBatches(const std::vector<std::shared_ptr<UICallHistoryChunk>>& chunks, size_t expected) {
    if (expected == 0) {
        return;
    }
    size_t got = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i] || chunks[i]->m_bLast != (i + 1 == chunks.size())) {
            fuzz::fail("batch %zu of %zu is misplaced", i, chunks.size());
        }
        got += chunks[i]->m_records.size();
    }
    if (got != expected) {
        fuzz::fail("%zu entries from %zu records", got, expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [which, times, bytes] = fuzz::repeatedMessage(data, size);
    std::vector<std::shared_ptr<UICallHistoryChunk>> chunks;
    switch (which % 4) {
        case 0: {
            ResponseCallHistory answer;
            if (!answer.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            auto countParties = [&answer] {
                size_t parties = 0;
                for (const CallHistoryRecord& r : answer.records()) {
                    parties += r.has_connections() ? size_t(r.connections().parties_size()) : 0;
                }
                return parties;
            };
            // 20,000 entries at most: each party of a record is one.
            const size_t perCopy = std::max<size_t>(1, countParties());
            repeat(answer.mutable_records(), times, int(20'000 * size_t(answer.records_size()) / perCopy));
            const size_t parties = countParties();
            kelvo::convertCallHistory(answer, context(&chunks));
            checkBatches(chunks, parties);
            break;
        }
        case 1: {
            ResponseQueueCalls answer;
            if (!answer.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            repeat(answer.mutable_records(), times, 20'000);
            kelvo::convertQueueCalls(answer, context(&chunks));
            checkBatches(chunks, size_t(answer.records_size()));
            for (const QueueCallRecord& r : answer.records()) {
                (void)kelvo::pollingSeconds(QString::fromStdString(r.polling()));
            }
            break;
        }
        case 2: {
            ResponseLookup answer;
            if (!answer.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            repeat(answer.mutable_entries(), times, 100'000);
            const auto prepared = kelvo::preparePhonebook(answer, QStringLiteral("Company"));
            if (prepared->book->size() > size_t(answer.entries_size()) ||
                prepared->extensions.size() > prepared->book->size()) {
                fuzz::fail("%zu records and %zu extensions from %d entries", prepared->book->size(),
                           prepared->extensions.size(), answer.entries_size());
            }
            break;
        }
        default: {
            Contact contact;
            if (!contact.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
                return 0;
            }
            (void)kelvo::phonebookKind(contact);
            ContactPhonebookItem item;
            item.updateFromQKContact(kelvo::contactFields(contact));
            kelvo::applyPhonebookEntry(item, contact, QStringLiteral("Personal"));
            (void)item.getDisplayName();
            (void)kelvo::newPhonebookContact(contact, QStringLiteral("Company"));
            break;
        }
    }
    return 0;
}
