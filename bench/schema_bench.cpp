// A large PBX's phone-book answer (100,000 contacts) decoded as it arrives -- Base64 text of one envelope,
// then the envelope -- and encoded back, against a plain copy of the same text measured in the same run.
// Target: the whole answer decoded in under 0.3 s on one core.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"

namespace kn = Kelvo::Notifications;

namespace {

constexpr int kContacts = 100000;

std::string digits(int seed, int length) {
    std::string s;
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 12345u;
    for (int i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>('0' + (x >> 16) % 10));
    }
    return s;
}

kn::GenericMessage makePhonebook() {
    static const char* const first[] = {"Anna", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela", "Hans"};
    static const char* const last[] = {"Becker", "Fischer", "Hoffmann", "Koch", "Meyer", "Schulz", "Wagner"};
    kn::GenericMessage e;
    e.set_messageid(kn::GenericMessage::kLookupResultFieldNumber);
    kn::ResponseLookup* lookup = e.mutable_lookupresult();
    lookup->mutable_entries()->Reserve(kContacts);
    for (int i = 0; i < kContacts; ++i) {
        kn::Contact* c = lookup->add_entries();
        c->set_id(i + 1);
        c->set_action(kn::FullUpdate);
        c->set_firstname(first[i % 8]);
        c->set_lastname(last[i % 7]);
        c->set_number("+49" + digits(i, 10));
        if (i % 10 == 0) {
            c->set_contacttype(kn::ContactExtension);
            c->set_extensionnumber(std::to_string(100 + i / 10));
        } else {
            c->set_contacttype(i % 3 ? kn::ContactCompany : kn::ContactPersonal);
        }
        c->set_company("Company " + std::to_string(i % 500));
        c->set_addressnumberordata3("+4930" + digits(i + 7, 8));
        c->set_addressnumberordata5(std::string(first[i % 8]) + "." + last[i % 7] + "@example.org");
    }
    lookup->set_totalcount(kContacts);
    return e;
}

// The answer's Base64 text as it comes out of the SOAP body.
const QByteArray& phonebookText() {
    static const QByteArray text = [] {
        const std::string bytes = schema::serialize(makePhonebook());
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    }();
    return text;
}

double secondsPerCopy() {
    static const double seconds = [] {
        const QByteArray& text = phonebookText();
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            QByteArray copy(text.constData(), text.size());
            benchmark::DoNotOptimize(copy.data());
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return seconds;
}

// Reports time per answer in ms and as a multiple of one plain copy of the text.
void reportAgainstCopy(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    const double perAnswer =
        std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["ms_per_answer"] = perAnswer * 1e3;
    state.counters["x_copy"] = perAnswer / secondsPerCopy();
    state.SetItemsProcessed(state.iterations() * kContacts);
    state.SetBytesProcessed(state.iterations() * phonebookText().size());
}

void BM_CopyText(benchmark::State& state) {
    const QByteArray& text = phonebookText();
    for (auto _ : state) {
        QByteArray copy(text.constData(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
    state.SetBytesProcessed(state.iterations() * text.size());
}

// The Base64 step alone, to tell its share of the decode.
void BM_DecodeBase64Only(benchmark::State& state) {
    const QByteArray& text = phonebookText();
    secondsPerCopy();
    auto spent = std::chrono::steady_clock::duration::zero();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray bytes = QByteArray::fromBase64(text);
        benchmark::DoNotOptimize(bytes.constData());
        spent += std::chrono::steady_clock::now() - start;
    }
    reportAgainstCopy(state, spent);
}

void BM_DecodePhonebook(benchmark::State& state) {
    const QByteArray& text = phonebookText();
    secondsPerCopy();
    auto spent = std::chrono::steady_clock::duration::zero();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const QByteArray bytes = QByteArray::fromBase64(text);
            kn::GenericMessage e;
            const schema::ParseStatus status =
                schema::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), e);
            if (status != schema::ParseStatus::Ok || e.lookupresult().entries_size() != kContacts) {
                state.SkipWithError("phone-book answer did not decode");
                break;
            }
            benchmark::DoNotOptimize(e);
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    reportAgainstCopy(state, spent);
}

void BM_EncodePhonebook(benchmark::State& state) {
    const QByteArray& text = phonebookText();
    const QByteArray bytes = QByteArray::fromBase64(text);
    kn::GenericMessage e;
    if (schema::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), e) !=
        schema::ParseStatus::Ok) {
        state.SkipWithError("phone-book answer did not decode");
        return;
    }
    secondsPerCopy();
    auto spent = std::chrono::steady_clock::duration::zero();
    std::string wire;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        schema::serialize(e, wire);
        const QByteArray out =
            QByteArray::fromRawData(wire.data(), static_cast<qsizetype>(wire.size())).toBase64();
        benchmark::DoNotOptimize(out.constData());
        spent += std::chrono::steady_clock::now() - start;
    }
    if (wire.size() != static_cast<std::size_t>(bytes.size())) {
        state.SkipWithError("re-encoded answer differs in size");
    }
    reportAgainstCopy(state, spent);
}

}  // namespace

BENCHMARK(BM_CopyText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64Only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePhonebook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePhonebook)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
