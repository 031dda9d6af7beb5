// Texts of the engine's codes: SIP failure codes as the user sees them, and the names of transports, RTP
// modes, DTMF types and connection modes as the logs show them. Any thread (translation reads a shared
// table).
#pragma once

#include <QString>

// The translated text of a SIP failure code; codes without a text give `fallback` (empty when null).
QString vceTranslateSIPErrorCode(int code, const char* fallback);
const char* vceGetSIPTransportName(int transport);
const char* vceGetRTPModeName(int mode);
const char* vceGetDTMFTypeName(int type);
QString vceGetConnectionModeName(int mode);
