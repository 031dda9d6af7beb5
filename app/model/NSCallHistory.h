// A history answer on its way from the command to the background conversion: the holder's own copy of the
// message, the request's cookie and its merge flag. NSCallHistory holds a ResponseCallHistory and
// NSQueueCallHistory (NSQueueCallHistory.h) a ResponseQueueCalls; users include the schema's generated
// header before they create one.
#pragma once

#include <cstdint>

namespace Kelvo::Notifications {
class ResponseCallHistory;
class ResponseQueueCalls;
}  // namespace Kelvo::Notifications

template <typename Response>
class CallHistoryAnswer {
public:
    int32_t m_mtCookie = 0;
    bool m_bForMerge = false;

    // Keeps a copy, so the command that received the answer may end while the conversion runs.
    void set(const Response& response) { m_response = response; }
    const Response& response() const { return m_response; }
    Response& response() { return m_response; }

private:
    Response m_response{};
};

using NSCallHistory = CallHistoryAnswer<Kelvo::Notifications::ResponseCallHistory>;
