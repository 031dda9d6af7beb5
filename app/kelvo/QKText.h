// The schema's UTF-8 strings as QString, cut to what a record's text may hold (RecordText.h), where an absent
// value must stay distinguishable from an empty one.
#pragma once

#include "app/model/RecordText.h"

#include <QString>
#include <string>

// A null QString for an empty string, else its UTF-8 text cut to `maxUnits`.
inline QString textOrNull(const std::string& s, qsizetype maxUnits = recordtext::kField) {
    return s.empty() ? QString() : recordtext::fromUtf8(s, maxUnits);
}

// A record's text from the PBX cut to `maxUnits`.
inline QString recordText(const std::string& s, qsizetype maxUnits = recordtext::kField) {
    return recordtext::fromUtf8(s, maxUnits);
}
