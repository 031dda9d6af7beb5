// Log lines of the API client: "KLV: [nnn]…" with the session number, and the "KLD: " and "PBB: " forms of
// the stream. Secrets (cookie, nonces, session id, digests, password) never go in: log `secretShape()`
// instead.
#pragma once

#include <QString>

namespace kelvo {

void klv(int session, const QString& text);
void kld(int session, const QString& text);
void pbb(int session, const QString& text);

// "set, N characters" or "none": what a log line may say about a secret.
QString secretShape(const QString& secret);

}  // namespace kelvo
