// How a registrar shows itself to be our PBX: the format of its digest nonce (checked by the stack on
// every challenge it answers, kept as a sticky mark) and the User-Agent of its successful answer (product
// prefix, two-digit major version the application must support). This is a product check, not
// authentication: any registrar can imitate it. The test registrars build their nonces with MakePbxNonce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class IGlobals;

namespace pbx {

inline constexpr std::string_view kNoncePrefix = "QPBXN01";  // NONCE_START: 7 characters
inline constexpr size_t kNonceLength = 44;
inline constexpr size_t kNonceColonPos = 11;
// UA_QOR_PBX_PREFIX: the product name and one space, compared byte for byte.
inline constexpr std::string_view kUserAgentPrefix = "QorPBX ";
// The User-Agent is judged (and kept) on this many bytes.
inline constexpr size_t kUserAgentMaxBytes = 99;

// check_qor_nonce: the exact length, the ":" at its place and the prefix at the start.
bool IsPbxNonce(std::string_view nonce);
// A nonce in the PBX format: prefix, `stamp` (4 characters, padded with '0' or cut), ':', 32 characters of
// `tail` (padded with '0' or cut).
std::string MakePbxNonce(std::string_view stamp, std::string_view tail);

// check_qor_user_agent on the first kUserAgentMaxBytes of the header value: the major version after the
// prefix, or -1 when the text does not have the form.
int32_t UserAgentMajor(std::string_view userAgent);

// The identification of one successful REGISTER answer: the stack's nonce mark, then the User-Agent value
// (null: no header) and the application's answer for its major version. On success `serverUA` gets the
// judged text.
bool IdentifyPbx(bool nonceMark, const std::string* userAgent, IGlobals* globals, std::string* serverUA);

}  // namespace pbx
