// Why a command of the API session did not do what was asked, in the classes the user is told apart: only a
// refusal or a refused certificate say for sure that nothing happened; after no answer or a server error the
// PBX may well have carried the command out (sending it again could do it twice).
#pragma once

#include <QString>

struct QKCommandFailure {
    enum class Kind {
        NoAnswer,     // sent (or perhaps sent), but no answer came: the PBX may have acted
        Refused,      // the PBX answered that it did not do it; `message` is its reason, if it gave one
        ServerError,  // an HTTP error status, or an answer that cannot be read: the PBX may have acted
        Certificate,  // the PBX's certificate was not trusted: nothing was sent
    };
    Kind kind = Kind::NoAnswer;
    QString message;  // the PBX's own text of a refusal (may be empty)
    QString detail;   // for the log: what the transport or the answer said
    int httpStatus = 0;

    // Nothing was done by the PBX for certain.
    bool notDone() const { return kind == Kind::Refused || kind == Kind::Certificate; }
};
