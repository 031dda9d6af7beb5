#include "app/windows/CsvReader.h"

#include <csv.h>

#include <algorithm>

namespace csvreader {

namespace {

constexpr size_t kLeastStep = 4096;

struct State {
    std::vector<QStringList> records;
    QStringList current;
};

void onField(void* data, size_t size, void* state) {
    static_cast<State*>(state)->current << QString::fromUtf8(static_cast<const char*>(data), qsizetype(size));
}

void onRecord(int, void* state) {
    auto* s = static_cast<State*>(state);
    s->records.push_back(std::move(s->current));
    s->current.clear();
}

}  // namespace

Result parse(const QByteArray& input, Grow grow) {
    Result result;
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    csv_parser parser;
    if (csv_init(&parser, 0) != 0) {
        result.error = QStringLiteral("cannot start the CSV reader");
        return result;
    }
    // libcsv grows a field's buffer by a fixed step, 128 bytes unless told: a field of a few MiB would take
    // tens of thousands of reallocations, each of which may copy the whole field. Steps of a sixteenth of
    // the text keep it to a few, whatever the field.
    csv_set_blk_size(&parser, std::max<size_t>(kLeastStep, size_t(text.size()) / 16 + 1));
    if (grow)
        csv_set_realloc_func(&parser, grow);
    State state;
    const size_t used = csv_parse(&parser, text.constData(), size_t(text.size()), onField, onRecord, &state);
    if (used != size_t(text.size()) || csv_fini(&parser, onField, onRecord, &state) != 0)
        result.error = QString::fromUtf8(csv_strerror(csv_error(&parser)));
    csv_free(&parser);
    if (result.error.isEmpty())
        result.records = std::move(state.records);
    return result;
}

}  // namespace csvreader
